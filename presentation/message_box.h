#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

// Every message box and file dialog of the program goes through here, so that tests
// can answer them in advance and read back what was shown.
class MessageBox {
public:
    enum class Kind { information, warning, critical, question, save_file };

    struct Shown {
        Kind kind;
        QString title;
        QString text;  // for save_file: the filter
        const QWidget* parent;
    };

    static void information(QWidget* parent, const QString& title, const QString& text);
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    // Yes and No; returns the button pressed (anything but Yes means "no").
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text);
    // The chosen path, or empty text when cancelled.
    static QString get_save_file_name(QWidget* parent, const QString& caption, const QString& filter);

    // --- for tests: while intercepting, nothing is shown; every call is recorded and
    // answered from the queue (question: No, save dialog: cancel when nothing is queued).
    static void intercept();
    static void set_next_answer(QMessageBox::StandardButton answer);
    static void set_next_save_path(const QString& path);
    static const std::vector<Shown>& shown();
    static void clear_shown();

private:
    static void show_box(QWidget* parent, Kind kind, const QString& title, const QString& text);
};
