#pragma once

#include "db/database_error.h"
#include "presentation/message_box.h"

#include <QString>

#include <exception>

class QWidget;

// Shows a failure the way every window action reports one: the critical box "Ошибка".
inline void show_error(QWidget* parent, const QString& message)
{
    MessageBox::critical(parent, QStringLiteral("Ошибка"), message);
}

// Runs one user action as a unit: a failure anywhere in it ends it and is shown over
// `parent`; nothing escapes into Qt's event loop. False when the action failed.
template <typename Action>
bool guarded(QWidget* parent, Action&& action)
{
    try {
        action();
        return true;
    } catch (const DatabaseError& error) {
        show_error(parent, error.message());
    } catch (const std::exception& error) {
        show_error(parent, QString::fromLocal8Bit(error.what()));
    }
    return false;
}
