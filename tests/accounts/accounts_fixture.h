#pragma once

// Accounts written straight into a test database, with any stored password value and
// activity flag, including what the program itself never writes.
#include "db/database.h"

#include <QString>

struct Account {
    QString last_name;
    QString name;
    Value mid_name;
    QString email;
    QString stored_password;  // the password_hash column as it is to be stored
    QString role = QStringLiteral("buyer");
    Value is_active = true;
};

inline std::int64_t insert_account(Database& admin, const Account& account)
{
    const Rows rows = admin.execute(
        QStringLiteral("INSERT INTO users (last_name, name, mid_name, phone, email, password_hash, role, is_active)"
                       " VALUES ($1, $2, $3, '', $4, $5, $6, $7) RETURNING user_id"),
        {account.last_name, account.name, account.mid_name, account.email, account.stored_password, account.role,
         account.is_active});
    return std::get<std::int64_t>(rows.at(0).at(0));
}
