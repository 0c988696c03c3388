/*
 * Shows the program's message boxes and save dialogs through Qt, or, once interception is on,
 * records each request and answers it from a queue without opening anything. Both modes share one
 * process-wide state that every call consults first. A test calls intercept(), queues its answers
 * before the code that asks for them, then reads the record. Nothing here switches interception
 * off again.
 */
#include "presentation/message_box.h"

#include <QFileDialog>

#include <deque>

namespace {

struct Interceptor {
    bool active = false;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> save_paths;
    std::vector<MessageBox::Shown> shown;
};

// Created on first use, so it is ready even for a call made during static initialisation.
Interceptor& interceptor()
{
    static Interceptor state;
    return state;
}

}  // namespace

void MessageBox::show_box(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    auto& state = interceptor();
    if (state.active) {
        state.shown.push_back({kind, title, text, parent});
        return;
    }
    switch (kind) {
    case Kind::information: QMessageBox::information(parent, title, text); break;
    case Kind::warning: QMessageBox::warning(parent, title, text); break;
    // Takes critical; questions and save dialogs have their own functions and do not come here.
    default: QMessageBox::critical(parent, title, text); break;
    }
}

void MessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, Kind::information, title, text);
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, Kind::warning, title, text);
}

void MessageBox::critical(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, Kind::critical, title, text);
}

QMessageBox::StandardButton MessageBox::question(QWidget* parent, const QString& title, const QString& text)
{
    auto& state = interceptor();
    if (!state.active)
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No);
    state.shown.push_back({Kind::question, title, text, parent});
    // An unexpected question is declined, so a test has to queue Yes for an action to go ahead.
    if (state.answers.empty())
        return QMessageBox::No;
    const auto answer = state.answers.front();
    state.answers.pop_front();
    return answer;
}

QString MessageBox::get_save_file_name(QWidget* parent, const QString& caption, const QString& filter)
{
    auto& state = interceptor();
    if (!state.active)
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    state.shown.push_back({Kind::save_file, caption, filter, parent});
    if (state.save_paths.empty())
        return {};
    // Copied before the pop, which destroys the queued string.
    const QString path = state.save_paths.front();
    state.save_paths.pop_front();
    return path;
}

void MessageBox::intercept() { interceptor().active = true; }

void MessageBox::set_next_answer(QMessageBox::StandardButton answer)
{
    interceptor().answers.push_back(answer);
}

void MessageBox::set_next_save_path(const QString& path) { interceptor().save_paths.push_back(path); }

// A reference to the live record: later calls add to it and clear_shown() empties it.
const std::vector<MessageBox::Shown>& MessageBox::shown() { return interceptor().shown; }

// Drops unused answers and paths too, so that they cannot answer a later test's dialogs.
// Interception stays on.
void MessageBox::clear_shown()
{
    auto& state = interceptor();
    state.shown.clear();
    state.answers.clear();
    state.save_paths.clear();
}
