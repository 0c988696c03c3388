#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the data layer: a server or connection failure carrying
// libpq's message, or a refusal of a query operation with its fixed text.
class DatabaseError : public std::runtime_error {
public:
    // What a refusal is about, where the caller acts on it.
    enum class Refusal { other, row_gone };

    // A failure after the commit had gone out, when nobody can tell whether the change
    // was made (the connection broke, or the server did not confirm the standby's copy).
    struct OutcomeUnknown {};

    explicit DatabaseError(const QString& message, Refusal refusal = Refusal::other)
        : std::runtime_error(message.toStdString()), message_(message), refusal_(refusal) {}
    DatabaseError(const QString& message, OutcomeUnknown)
        : std::runtime_error(message.toStdString()), message_(message), refusal_(Refusal::other),
          outcome_unknown_(true) {}
    const QString& message() const { return message_; }
    // True when the row that the operation was to change no longer exists.
    bool row_gone() const { return refusal_ == Refusal::row_gone; }
    // True when the change may or may not have been made.
    bool outcome_unknown() const { return outcome_unknown_; }

private:
    QString message_;
    Refusal refusal_;
    bool outcome_unknown_ = false;
};
