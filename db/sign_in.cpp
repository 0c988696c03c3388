#include "db/database.h"

#include "db/password_hash.h"

namespace {

std::optional<QString> optional_text(const Value& value)
{
    if (is_null(value))
        return std::nullopt;
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    return value_text(value);
}

QString text_or_empty(const Value& value) { return optional_text(value).value_or(QString()); }

SignedInUser signed_in_user(const RowRecord& row)
{
    const auto* id = std::get_if<std::int64_t>(&row.value(QStringLiteral("user_id")));
    return SignedInUser{
        .user_id = id ? *id : 0,
        .last_name = text_or_empty(row.value(QStringLiteral("last_name"))),
        .name = text_or_empty(row.value(QStringLiteral("name"))),
        .mid_name = optional_text(row.value(QStringLiteral("mid_name"))),
        .role = text_or_empty(row.value(QStringLiteral("role"))),
        .is_active = true,
    };
}

}  // namespace

std::optional<SignedInUser> Database::verify_password(const QString& email, const QString& password)
{
    // The stored hashes are checked here, so only the e-mail goes to the server.
    const Rows rows = execute(QStringLiteral("SELECT user_id, last_name, name, mid_name, role, is_active, password_hash"
                                             " FROM users WHERE email = $1"),
                              {email});
    bool checked = false;
    for (const RowRecord& row : rows) {
        // A missing stored password matches nothing, not even an empty one.
        const Value& stored = row.value(QStringLiteral("password_hash"));
        if (is_null(stored))
            continue;
        checked = true;
        if (!password_matches(text_or_empty(stored), password))
            continue;
        // The first account that the password fits decides, active or not.
        const auto* active = std::get_if<bool>(&row.value(QStringLiteral("is_active")));
        if (!active || !*active)
            return std::nullopt;
        return signed_in_user(row);
    }
    // As long to answer as for an account, so the answer does not tell which e-mails exist.
    if (!checked)
        verify_against_no_account(password);
    return std::nullopt;
}
