#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the data layer: a server or connection failure carrying
// libpq's message, or a refusal of a query operation with its fixed text.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};
