#include "db/database.h"

#include "db/password_hash.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>

namespace {

// A row changed by someone else between the read and the write is read again; this many
// passes without settling means something keeps writing passwords as typed.
constexpr int MAX_PASSES = 3;

// The CHECK rules of users. An update tests every one of them on the new row, those added
// NOT VALID over rows that break them included.
const QString USERS_RULES = QStringLiteral(
    "SELECT conname AS rule, pg_get_constraintdef(oid) AS definition, pg_get_expr(conbin, conrelid) AS expression"
    " FROM pg_constraint WHERE conrelid = to_regclass('users') AND contype = 'c' ORDER BY conname");

// The select list of a users row as the update writes it: every column of "u", the new
// hash "n.hash" in place of the password.
const QString NEW_ROW_COLUMNS = QStringLiteral(
    "SELECT string_agg(CASE attname WHEN 'password_hash' THEN 'n.hash::' || format_type(atttypid, atttypmod)"
    " ELSE 'u.' || quote_ident(attname) END || ' AS ' || quote_ident(attname), ', ' ORDER BY attnum)"
    " FROM pg_attribute WHERE attrelid = to_regclass('users') AND attnum > 0 AND NOT attisdropped");

// Hashing is slow on purpose (tens of milliseconds an account), so the hashes are made
// before the transaction, which then takes each row's lock and rewrites it only while it
// is still the version that was read (its xmin), so nothing derived from a password is sent
// back. A row that a rule refuses is found by testing the rules on the new row beforehand,
// and left out: a refused write would quote the row, new hash and all, in its error.
QString with_refused(const QString& new_row, const Rows& rules)
{
    QStringList tests;
    for (std::size_t i = 0; i < rules.size(); ++i)
        tests << QStringLiteral("(%1, (%2) IS FALSE)").arg(i).arg(value_text(rules[i].value(QStringLiteral("expression"))));
    const QString refused
        = tests.isEmpty()
              ? QStringLiteral("SELECT NULL::bigint AS user_id, NULL::integer AS rule WHERE false")
              : QStringLiteral("SELECT users.user_id, r.rule FROM (SELECT %1 FROM users u JOIN n"
                               " ON u.user_id = n.user_id AND u.xmin::text = n.version) AS users"
                               " CROSS JOIN LATERAL (VALUES %2) AS r (rule, broken) WHERE r.broken")
                    .arg(new_row, tests.join(QStringLiteral(", ")));
    return QStringLiteral("WITH n AS (SELECT * FROM jsonb_to_recordset($1::jsonb) AS n (user_id bigint, version text, hash text)),"
                          " refused AS (%1) ")
        .arg(refused);
}

// Every json and jsonb column of the audit log: a trail of the theatre's own may have kept
// whole rows there. Ours never holds a password, so looking at its columns too costs nothing.
const QString AUDIT_JSON_COLUMNS = QStringLiteral(
    "SELECT quote_ident(attname) AS column_name, atttypid = 'json'::regtype AS is_json FROM pg_attribute"
    " WHERE attrelid = to_regclass('audit_log') AND attnum > 0 AND NOT attisdropped"
    " AND atttypid IN ('json'::regtype, 'jsonb'::regtype) ORDER BY attnum");

// Drops the password from the copies of users rows in one such column, at any depth (a
// trail may keep the old and the new row in one object, or rows in an array), and marks each
// object that lost it, as our trail marks a changed hash; the rest stays as it was. Returns
// per audit row how many copies went. Runs after the update, so a copy that a theatre's
// trigger makes of the rewritten row goes as well.
Statement remove_audit_copies(const RowRecord& column)
{
    const QString name = value_text(column.value(QStringLiteral("column_name")));
    const auto* is_json = std::get_if<bool>(&column.value(QStringLiteral("is_json")));
    return {QStringLiteral(
                "WITH RECURSIVE walk (log_id, path, item) AS ("
                " SELECT log_id, '{}'::text[], %1::jsonb FROM audit_log"
                " WHERE (table_name = 'users' OR table_name LIKE '%.users') AND %1::jsonb @? 'lax $.**.password_hash'"
                " UNION ALL"
                " SELECT w.log_id, w.path || e.key, e.value FROM walk w CROSS JOIN LATERAL ("
                " SELECT key, value FROM jsonb_each(CASE jsonb_typeof(w.item) WHEN 'object' THEN w.item END)"
                " UNION ALL SELECT (i - 1)::text, value FROM jsonb_array_elements(CASE jsonb_typeof(w.item)"
                " WHEN 'array' THEN w.item END) WITH ORDINALITY AS a (value, i)) AS e"
                // A password goes whole, whatever it holds.
                " WHERE w.path[cardinality(w.path)] IS DISTINCT FROM 'password_hash'),"
                // Only objects have keys that are not numbers.
                " copies AS (SELECT log_id, path, row_number() OVER (PARTITION BY log_id ORDER BY path) AS n FROM walk"
                " WHERE path[cardinality(path)] = 'password_hash'),"
                // Removing a key moves no other, so the copies go one after another.
                " removed (log_id, n, item) AS ("
                " SELECT log_id, 0::bigint, %1::jsonb FROM audit_log WHERE log_id IN (SELECT log_id FROM copies)"
                " UNION ALL"
                " SELECT r.log_id, r.n + 1, jsonb_set(r.item #- c.path,"
                " c.path[:cardinality(c.path) - 1] || 'password_hash_removed'::text, 'true')"
                " FROM removed r JOIN copies c ON c.log_id = r.log_id AND c.n = r.n + 1)"
                " UPDATE audit_log AS l SET %1 = r.item::%2 FROM removed r"
                " WHERE r.log_id = l.log_id AND r.n = (SELECT max(c.n) FROM copies c WHERE c.log_id = r.log_id)"
                " RETURNING r.n AS removed")
                .arg(name, is_json && *is_json ? QStringLiteral("json") : QStringLiteral("jsonb")),
            {}};
}

}  // namespace

PasswordRehashReport Database::rehash_plain_passwords()
{
    const Rows rules = execute(USERS_RULES);
    const QString refused = with_refused(value_text(execute(NEW_ROW_COLUMNS).at(0).at(0)), rules);
    // The new hashes travel twice as parameters, so the log is told to keep them first.
    std::vector<Statement> steps{
        unlogged_values(),
        {refused + QStringLiteral("SELECT user_id, rule FROM refused ORDER BY user_id, rule"), {}},
        {refused + QStringLiteral("UPDATE users AS u SET password_hash = n.hash FROM n"
                                  " WHERE u.user_id = n.user_id AND u.xmin::text = n.version"
                                  " AND u.user_id NOT IN (SELECT user_id FROM refused) RETURNING u.user_id"),
         {}},
    };
    const std::size_t first_audit = steps.size();
    for (const RowRecord& column : execute(AUDIT_JSON_COLUMNS))
        steps.push_back(remove_audit_copies(column));

    PasswordRehashReport report;
    for (int pass = 1;; ++pass) {
        report.other_scheme.clear();
        report.refused.clear();
        QJsonArray replacements;
        std::map<QString, QString> emails;  // of the accounts to hash, by user_id
        const Rows accounts = execute(QStringLiteral(
            "SELECT user_id, xmin::text AS version, email, password_hash FROM users WHERE password_hash IS NOT NULL ORDER BY user_id"));
        for (const RowRecord& account : accounts) {
            const QString stored = value_text(account.value(QStringLiteral("password_hash")));
            const QString email = value_text(account.value(QStringLiteral("email")));
            switch (stored_password_form(stored)) {
            case StoredPasswordForm::argon2id_hash:
                break;
            case StoredPasswordForm::other_scheme:
                report.other_scheme.append(email);
                break;
            case StoredPasswordForm::plain:
                emails[value_text(account.value(QStringLiteral("user_id")))] = email;
                replacements.append(QJsonObject{
                    {QStringLiteral("user_id"), value_text(account.value(QStringLiteral("user_id")))},
                    {QStringLiteral("version"), value_text(account.value(QStringLiteral("version")))},
                    {QStringLiteral("hash"), QString::fromLatin1(hash_password(stored))},
                });
                break;
            }
        }
        const QString hashes = QString::fromUtf8(QJsonDocument(replacements).toJson(QJsonDocument::Compact));
        steps[1].params = steps[2].params = {hashes};
        const std::vector<Rows> results = query_in_transaction(steps);
        std::set<QString> refused_accounts;
        for (const RowRecord& refusal : results[1]) {
            const QString user_id = value_text(refusal.value(QStringLiteral("user_id")));
            const RowRecord& rule = rules.at(static_cast<std::size_t>(std::get<std::int64_t>(refusal.value(QStringLiteral("rule")))));
            refused_accounts.insert(user_id);
            report.refused.push_back({emails[user_id], value_text(rule.value(QStringLiteral("rule"))),
                                      value_text(rule.value(QStringLiteral("definition")))});
        }
        const auto hashed = static_cast<qsizetype>(results[2].size());
        report.hashed += hashed;
        for (std::size_t i = first_audit; i < results.size(); ++i)
            for (const RowRecord& row : results[i])
                report.audit_copies_removed += std::get<std::int64_t>(row.value(QStringLiteral("removed")));
        if (hashed + static_cast<qsizetype>(refused_accounts.size()) == replacements.size())
            return report;
        if (pass == MAX_PASSES)
            throw DatabaseError(QStringLiteral("Пароли учётных записей менялись во время замены, и не все из них "
                                               "заменены. Запустите команду ещё раз."));
    }
}
