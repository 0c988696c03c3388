#pragma once

#include <QString>

#include <optional>

// Passwords of the connection profiles in the desktop's credential store, one entry per
// login under one service name. Each call waits for the store's answer.
inline constexpr auto CREDENTIAL_SERVICE = "theatre-ticket-office";

struct StoredPassword {
    std::optional<QString> password;  // absent when the store has no entry or failed
    std::optional<QString> error;     // the store's text when it failed; a missing entry is no failure
};

StoredPassword read_password(const QString& login);
// Each returns the store's error text, or nothing on success.
std::optional<QString> write_password(const QString& login, const QString& password);
std::optional<QString> remove_password(const QString& login);  // a missing entry counts as removed
