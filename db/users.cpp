#include "db/database.h"

#include "db/password_hash.h"

namespace {

const QString USERS_SELECT = QStringLiteral(
    "SELECT user_id, last_name, name, mid_name, birthdate, phone, email, role, is_active, created_at FROM users");
const QString USERS_ORDER = QStringLiteral(" ORDER BY last_name, name, mid_name");

}  // namespace

Rows Database::get_users(const QString& search)
{
    if (search.isEmpty())
        return execute(USERS_SELECT + USERS_ORDER);
    const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
    return execute(USERS_SELECT
                       + QStringLiteral(" WHERE last_name || ' ' || name || ' ' || mid_name ILIKE $1 OR email ILIKE $2")
                       + USERS_ORDER,
                   {pattern, pattern});
}

bool Database::add_user(const NewUserData& data)
{
    const Value birthdate = data.birthdate ? Value(*data.birthdate) : Value();
    // The hash is a secret, so the server's log gets none of the insert's values where this
    // login may say so: in an error's report always, in a logged statement once the server's
    // administrator grants SET on log_parameter_max_length.
    execute_in_transaction({
        unlogged_values(),
        {QStringLiteral("INSERT INTO users (last_name, name, mid_name, birthdate, phone, email, password_hash, role)"
                        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"),
         {data.last_name, data.name, data.mid_name, birthdate, data.phone, data.email,
          QString::fromLatin1(hash_password(data.password)), data.role}},
    });
    return true;
}

void Database::toggle_user_active(std::int64_t user_id, bool active)
{
    execute(QStringLiteral("UPDATE users SET is_active = $1 WHERE user_id = $2"), {active, user_id});
}
