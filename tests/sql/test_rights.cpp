// What each group role may do on the server: every operation of the gateway as the program
// runs it, by the shared office login, a cashier's own login and an administrator's own
// login; and what none of them may do, whatever a client sends.
#include "db/password_hash.h"
#include "tests/support/test_database.h"

#include <QtTest>

#include <array>
#include <functional>
#include <map>

using Login = TestDatabase::Login;
Q_DECLARE_METATYPE(TestDatabase::Login)

namespace {

const QString BUYER_EMAIL = QStringLiteral("buyer@rights.example.org");
const QString BUYER_PASSWORD = QStringLiteral("pw");

const std::pair<Login, const char*> LOGINS[] = {
    {Login::office, "office"}, {Login::cashier, "cashier"}, {Login::administrator, "administrator"}};

// What one operation works on: nothing, or a row made for it alone, so that no row
// depends on what another left behind.
enum class Target { none, ticket, account };

struct Fixture {
    std::int64_t show_id;
    std::int64_t hall_id;
    std::int64_t seat_id;
    std::int64_t accounting_id;
    std::int64_t buyer_id;
};

struct Operation {
    Target target;
    bool writes;
    bool cashier_may;
    std::function<void(Database&, const Fixture&, std::int64_t target)> run;
};

// Every performance gets a time of its own, so no two tickets ever share seat and time.
QString next_performance()
{
    static int minutes = 0;
    return QDateTime(QDate(2030, 1, 1), QTime(10, 0)).addSecs(60 * ++minutes).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString next_email()
{
    static int counter = 0;
    return QStringLiteral("new%1@rights.example.org").arg(++counter);
}

TicketData new_ticket(const Fixture& f)
{
    return TicketData{.accounting_id = f.accounting_id, .show_id = f.show_id, .seat_id = f.seat_id,
                      .event_datetime = next_performance(), .price = 1200, .status = QStringLiteral("доступен")};
}

const std::map<QString, Operation>& operations()
{
    static const std::map<QString, Operation> table{
        {QStringLiteral("list tickets"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              db.get_tickets({}, {});
              db.get_tickets(QStringLiteral("Чайка"), QStringLiteral("доступен"));
          }}},
        {QStringLiteral("fill the ticket editor"),
         {Target::ticket, false, true,
          [](Database& db, const Fixture& f, std::int64_t ticket) {
              db.get_shows();
              db.get_halls();
              db.get_seats_by_hall(f.hall_id);
              db.get_accounting_list();
              QVERIFY(db.get_ticket(ticket).has_value());
          }}},
        {QStringLiteral("add ticket"),
         {Target::none, true, true, [](Database& db, const Fixture& f, std::int64_t) { db.add_ticket(new_ticket(f)); }}},
        {QStringLiteral("edit ticket"),
         {Target::ticket, true, true,
          [](Database& db, const Fixture& f, std::int64_t ticket) { db.update_ticket(ticket, new_ticket(f), db.get_ticket(ticket)); }}},
        {QStringLiteral("delete ticket"),
         {Target::ticket, true, true, [](Database& db, const Fixture&, std::int64_t ticket) { db.delete_ticket(ticket); }}},
        {QStringLiteral("sell ticket"),
         {Target::ticket, true, true,
          [](Database& db, const Fixture& f, std::int64_t ticket) {
              db.sell_ticket(ticket, f.buyer_id, QStringLiteral("карта"));
          }}},
        {QStringLiteral("list sales"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              db.get_sales();
              db.get_sales(QStringLiteral("Иван"));
          }}},
        {QStringLiteral("reports"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              db.revenue_by_show();
              db.get_audit_log();
          }}},
        {QStringLiteral("list accounts and buyers"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              db.get_users();
              db.get_users(QStringLiteral("Иван"));
          }}},
        {QStringLiteral("sign in"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              QVERIFY(db.verify_password(BUYER_EMAIL, BUYER_PASSWORD).has_value());
          }}},
        {QStringLiteral("add an administrator account"),
         {Target::none, true, false,
          [](Database& db, const Fixture&, std::int64_t) {
              db.add_user(NewUserData{.last_name = QStringLiteral("Новый"), .name = QStringLiteral("Админ"),
                                      .mid_name = {}, .email = next_email(), .phone = {}, .birthdate = {},
                                      .password = QStringLiteral("secret"), .role = QStringLiteral("admin")});
          }}},
        {QStringLiteral("block and unblock an account"),
         {Target::account, true, false,
          [](Database& db, const Fixture&, std::int64_t account) {
              db.toggle_user_active(account, false);
              db.toggle_user_active(account, true);
          }}},
    };
    return table;
}

std::int64_t first_id(const Rows& rows) { return std::get<std::int64_t>(rows.at(0).at(0)); }

}  // namespace

class RightsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        db_ = std::make_unique<TestDatabase>();
        Database& su = db_->admin();
        fixture_.show_id = first_id(su.execute(QStringLiteral("INSERT INTO shows (title) VALUES ('Чайка') RETURNING show_id")));
        fixture_.hall_id = first_id(su.execute(QStringLiteral("INSERT INTO halls (name) VALUES ('Зал') RETURNING hall_id")));
        fixture_.seat_id = first_id(su.execute(QStringLiteral("INSERT INTO seats (hall_id, row_number, seat_number, category)"
                                                              " VALUES ($1, 1, 1, 'партер') RETURNING seat_id"),
                                               {fixture_.hall_id}));
        fixture_.accounting_id = first_id(
            su.execute(QStringLiteral("INSERT INTO accounting (manager_name) VALUES ('Кассир') RETURNING accounting_id")));
        fixture_.buyer_id = first_id(su.execute(
            QStringLiteral("INSERT INTO users (last_name, name, mid_name, email, password_hash, role)"
                           " VALUES ('Иванов', 'Иван', '', $1, $2, 'buyer') RETURNING user_id"),
            {BUYER_EMAIL, QString::fromLatin1(hash_password(BUYER_PASSWORD))}));
        for (const auto& [login, name] : LOGINS)
            QVERIFY2(gateway(login).connect(db_->login_config(login)), name);
    }

    // Each login may do what its group's tabs do, and the server refuses the rest; every
    // change it makes is in the audit trail under the login's own name, and a refused one
    // leaves nothing.
    void gateway_operations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Login>("login");
        QTest::addColumn<bool>("allowed");

        for (const auto& [name, operation] : operations())
            for (const auto& [login, login_name] : LOGINS)
                QTest::addRow("%s: %s", login_name, qPrintable(name))
                    << name << login << (login != Login::cashier || operation.cashier_may);
    }

    void gateway_operations()
    {
        QFETCH(QString, operation);
        QFETCH(Login, login);
        QFETCH(bool, allowed);
        const Operation& op = operations().at(operation);
        Database& su = db_->admin();

        std::int64_t target = 0;
        if (op.target == Target::ticket) {
            const TicketData t = new_ticket(fixture_);
            target = first_id(su.execute(
                QStringLiteral("INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                               " VALUES ($1, $2, $3, $4, $5, $6) RETURNING ticket_id"),
                {*t.show_id, *t.seat_id, *t.accounting_id, t.event_datetime, t.price, t.status}));
        } else if (op.target == Target::account) {
            target = first_id(su.execute(QStringLiteral("INSERT INTO users (last_name, name, email, password_hash, role)"
                                                        " VALUES ('Блок', 'Проверка', $1, 'x', 'cashier') RETURNING user_id"),
                                         {next_email()}));
        }
        const Value last_entry = su.execute(QStringLiteral("SELECT coalesce(max(log_id), 0) FROM audit_log")).at(0).at(0);

        try {
            op.run(gateway(login), fixture_, target);
            QVERIFY2(allowed, "the server allowed it");
        } catch (const DatabaseError& error) {
            QVERIFY2(!allowed, qPrintable(error.message()));
            QVERIFY2(error.message().startsWith(QStringLiteral("permission denied")), qPrintable(error.message()));
        }

        const Rows entries =
            su.execute(QStringLiteral("SELECT changed_by FROM audit_log WHERE log_id > $1"), {last_entry});
        QCOMPARE(!entries.empty(), allowed && op.writes);
        for (const RowRecord& entry : entries)
            QCOMPARE(value_text(entry.value(QStringLiteral("changed_by"))), TestDatabase::login_name(login));
    }

    // What no login may do: write what the client only reads, change what the client
    // never changes, set keys or server-set columns, take another group's rights or
    // create anything.
    void refused_to_all_data()
    {
        QTest::addColumn<Login>("login");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("refusal");

        const QString ticket = QStringLiteral("(SELECT min(ticket_id) FROM tickets)");
        const QString denied = QStringLiteral("permission denied");
        std::vector<std::pair<QString, QString>> statements;
        const std::pair<const char*, const char*> read_only[] = {
            {"audit_log", "operation"}, {"shows", "title"}, {"halls", "name"}, {"seats", "category"},
            {"accounting", "manager_name"}};
        for (const auto& [table, column] : read_only) {
            const QString name = QString::fromLatin1(table);
            statements.emplace_back(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(name), denied);
            statements.emplace_back(QStringLiteral("UPDATE %1 SET %2 = %2").arg(name, QLatin1String(column)), denied);
            statements.emplace_back(QStringLiteral("DELETE FROM %1").arg(name), denied);
            statements.emplace_back(QStringLiteral("TRUNCATE %1").arg(name), denied);
        }
        for (const char* statement : {
                 "UPDATE sales SET amount_paid = 0",
                 "DELETE FROM sales",
                 "TRUNCATE sales",
                 "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid, sale_datetime)"
                 " SELECT {ticket}, min(user_id), 'карта', 1, now() FROM users",
                 "DELETE FROM users",
                 "UPDATE users SET password_hash = 'x'",
                 "UPDATE users SET role = 'admin'",
                 "UPDATE users SET email = email",
                 "INSERT INTO users (user_id, last_name, name, email, password_hash, role)"
                 " VALUES (1000, 'А', 'Б', 'key@example.org', 'x', 'buyer')",
                 "INSERT INTO users (last_name, name, email, password_hash, role, created_at)"
                 " VALUES ('А', 'Б', 'old@example.org', 'x', 'buyer', '2000-01-01')",
                 "UPDATE tickets SET accounting_id = accounting_id WHERE ticket_id = {ticket}",
                 "UPDATE tickets SET ticket_id = ticket_id WHERE ticket_id = {ticket}",
                 "TRUNCATE tickets",
                 "SELECT write_audit_log()",
                 "CREATE TABLE notes (note text)",
                 "CREATE TABLE public.notes (note text)",
                 "CREATE TEMPORARY TABLE notes (note text)",
                 "CREATE SCHEMA office",
             })
            statements.emplace_back(QString::fromUtf8(statement).replace(QStringLiteral("{ticket}"), ticket), denied);

        for (const auto& [login, login_name] : LOGINS) {
            // A group that this login is not in.
            const QString other = login == Login::administrator ? QStringLiteral("ticket_office")
                                                                : QStringLiteral("ticket_admin");
            for (const auto& [statement, refusal] : statements)
                QTest::addRow("%s: %s", login_name, qPrintable(statement)) << login << statement << refusal;
            QTest::addRow("%s: set role %s", login_name, qPrintable(other))
                << login << QStringLiteral("SET LOCAL ROLE %1").arg(other) << denied;
            QTest::addRow("%s: join %s", login_name, qPrintable(other))
                << login << QStringLiteral("GRANT %1 TO CURRENT_USER").arg(other)
                << QStringLiteral("must have admin option");
        }
    }

    void refused_to_all()
    {
        QFETCH(Login, login);
        QFETCH(QString, statement);
        QFETCH(QString, refusal);
        try {
            gateway(login).execute(statement);
            QFAIL("the statement was allowed");
        } catch (const DatabaseError& error) {
            QVERIFY2(error.message().startsWith(refusal), qPrintable(error.message()));
        }
    }

    void cleanupTestCase()
    {
        for (Database& db : gateways_)
            db.disconnect();
        db_.reset();
    }

private:
    Database& gateway(Login login) { return gateways_[static_cast<std::size_t>(login)]; }

    std::unique_ptr<TestDatabase> db_;
    Fixture fixture_{};
    std::array<Database, std::size(LOGINS)> gateways_;
};

QTEST_GUILESS_MAIN(RightsTest)
#include "test_rights.moc"
