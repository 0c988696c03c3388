#include "db/database.h"

#include "db/password_hash.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A row changed by someone else between the read and the write is read again; this many
// passes without settling means something keeps writing passwords as typed.
constexpr int MAX_PASSES = 3;

// Hashing is slow on purpose (tens of milliseconds an account), so the hashes are made
// before the transaction, which then takes each row's lock and rewrites it only while it
// is still the version that was read (its xmin), so nothing derived from a password is sent back.
const QString REPLACE_HASHES = QStringLiteral(
    "UPDATE users AS u SET password_hash = n.hash"
    " FROM jsonb_to_recordset($1::jsonb) AS n(user_id bigint, version text, hash text)"
    " WHERE u.user_id = n.user_id AND u.xmin::text = n.version");

// Every json and jsonb column of the audit log: a trail of the theatre's own may have kept
// whole rows there. Ours never holds a password, so looking at its columns too costs nothing.
const QString AUDIT_JSON_COLUMNS = QStringLiteral(
    "SELECT quote_ident(attname) AS column_name, atttypid = 'json'::regtype AS is_json FROM pg_attribute"
    " WHERE attrelid = to_regclass('audit_log') AND attnum > 0 AND NOT attisdropped"
    " AND atttypid IN ('json'::regtype, 'jsonb'::regtype) ORDER BY attnum");

// Drops the password from the copies of users rows in one such column and marks the copy,
// as our trail marks a changed hash; the rest of the row stays as it was. Runs after the
// update, so a copy that a theatre's trigger makes of the rewritten row goes as well.
Statement remove_audit_copies(const RowRecord& column)
{
    const QString name = value_text(column.value(QStringLiteral("column_name")));
    const auto* is_json = std::get_if<bool>(&column.value(QStringLiteral("is_json")));
    return {QStringLiteral("UPDATE audit_log SET %1 = ((%1::jsonb - 'password_hash') || '{\"password_hash_removed\": true}')::%2"
                           " WHERE (table_name = 'users' OR table_name LIKE '%.users')"
                           " AND jsonb_typeof(%1::jsonb) = 'object' AND %1::jsonb ? 'password_hash'")
                .arg(name, is_json && *is_json ? QStringLiteral("json") : QStringLiteral("jsonb")),
            {}};
}

}  // namespace

PasswordRehashReport Database::rehash_plain_passwords()
{
    std::vector<Statement> steps{{REPLACE_HASHES, {}}};
    for (const RowRecord& column : execute(AUDIT_JSON_COLUMNS))
        steps.push_back(remove_audit_copies(column));

    PasswordRehashReport report;
    for (int pass = 1;; ++pass) {
        report.other_scheme.clear();
        QJsonArray replacements;
        const Rows accounts = execute(QStringLiteral(
            "SELECT user_id, xmin::text AS version, email, password_hash FROM users WHERE password_hash IS NOT NULL ORDER BY user_id"));
        for (const RowRecord& account : accounts) {
            const QString stored = value_text(account.value(QStringLiteral("password_hash")));
            switch (stored_password_form(stored)) {
            case StoredPasswordForm::argon2id_hash:
                break;
            case StoredPasswordForm::other_scheme:
                report.other_scheme.append(value_text(account.value(QStringLiteral("email"))));
                break;
            case StoredPasswordForm::plain:
                replacements.append(QJsonObject{
                    {QStringLiteral("user_id"), value_text(account.value(QStringLiteral("user_id")))},
                    {QStringLiteral("version"), value_text(account.value(QStringLiteral("version")))},
                    {QStringLiteral("hash"), QString::fromLatin1(hash_password(stored))},
                });
                break;
            }
        }
        steps.front().params = {QString::fromUtf8(QJsonDocument(replacements).toJson(QJsonDocument::Compact))};
        const std::vector<std::int64_t> touched = execute_in_transaction(steps);
        report.hashed += touched.front();
        for (std::size_t i = 1; i < touched.size(); ++i)
            report.audit_copies_removed += touched[i];
        if (touched.front() == replacements.size())
            return report;
        if (pass == MAX_PASSES)
            throw DatabaseError(QStringLiteral("Пароли учётных записей менялись во время замены, и не все из них "
                                               "заменены. Запустите команду ещё раз."));
    }
}
