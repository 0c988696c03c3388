#pragma once

// Plain records that the query operations of `Database` take or return.

#include "db/value.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The account that signed in, as the credential check read it. Null text columns
// read as empty, except the middle name, where null and empty are told apart.
struct SignedInUser {
    std::int64_t user_id = 0;
    QString last_name;
    QString name;
    std::optional<QString> mid_name;
    QString role;
    bool is_active = false;
};

// A new account as the user dialog gives it: text trimmed, the password as typed.
struct NewUserData {
    QString last_name;
    QString name;
    QString mid_name;
    QString email;
    QString phone;
    std::optional<QString> birthdate;  // none when left empty
    QString password;
    QString role;
};

// A ticket as the ticket editor gives it; no id where the editor's list was empty.
struct TicketData {
    std::optional<std::int64_t> accounting_id;
    std::optional<std::int64_t> show_id;
    std::optional<std::int64_t> seat_id;
    QString event_datetime;  // local time, "yyyy-MM-dd HH:mm"
    double price = 0;
    QString status;
};

// What the replacement of passwords stored as typed did.
struct PasswordRehashReport {
    std::int64_t hashed = 0;                // passwords replaced by their argon2id hash
    std::int64_t audit_copies_removed = 0;  // passwords removed from JSON copies of accounts in the audit log
    QStringList other_scheme;               // e-mails of accounts with a value in another "$scheme$" form, left as is
    // Accounts whose row a rule of users refuses on update, so their passwords stay as typed.
    struct Refusal {
        QString email;
        QString rule;        // the constraint's name
        QString definition;  // what it demands, as the server spells it
    };
    std::vector<Refusal> refused;
};
