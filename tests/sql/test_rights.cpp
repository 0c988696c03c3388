// What each group role may do on the server: every operation of the gateway as the program
// runs it, by the shared office login, a cashier's own login and an administrator's own
// login; and what none of them may do, whatever a client sends.
#include "db/password_hash.h"
#include "tests/support/test_database.h"

#include <QScopeGuard>
#include <QtTest>

#include <array>
#include <functional>
#include <map>

using Login = TestDatabase::Login;
// Lets QTest::addColumn and QFETCH carry a Login; without it the data functions here do not
// compile.
Q_DECLARE_METATYPE(TestDatabase::Login)

namespace {

// initTestCase stores this account with a real hash of the password below, and the "sign in"
// operation verifies the pair.
const QString BUYER_EMAIL = QStringLiteral("buyer@rights.example.org");
const QString BUYER_PASSWORD = QStringLiteral("pw");

// The text labels the test rows. The length also sizes gateways_, which is indexed by the
// enumerator's value, so a new Login needs an entry here and the values must run from 0 without
// gaps.
const std::pair<Login, const char*> LOGINS[] = {
    {Login::office, "office"}, {Login::cashier, "cashier"}, {Login::administrator, "administrator"}};

// What one operation works on: nothing, or a row made for it alone, so that no row
// depends on what another left behind.
enum class Target { none, ticket, account };

// Ids of the rows that initTestCase creates once. Tests refer to them and do not change them;
// whatever a test alters is made for it separately.
struct Fixture {
    std::int64_t show_id;
    std::int64_t hall_id;
    std::int64_t seat_id;
    std::int64_t accounting_id;
    std::int64_t buyer_id;
};

// One row of the rights table. gateway_operations runs it once per login and derives both the
// expected refusal and the expected audit entries from these fields.
struct Operation {
    // Decides which row gateway_operations creates first and passes to run as target; for none,
    // target is 0 and the operation ignores it.
    Target target;
    // True if a successful run must leave at least one audit entry. A reading operation must leave
    // none.
    bool writes;
    // False means that the cashier's login is refused. The office and administrator logins are
    // expected to succeed with every operation in the table.
    bool cashier_may;
    std::function<void(Database&, const Fixture&, std::int64_t target)> run;
};

// Every performance gets a time of its own, so no two tickets ever share seat and time.
QString next_performance()
{
    // The counter lasts for the whole run: the first call gives 10:01, the second 10:02, and
    // addSecs carries on past midnight. The tickets made here use one seat, so the time alone
    // keeps them apart.
    static int minutes = 0;
    return QDateTime(QDate(2030, 1, 1), QTime(10, 0)).addSecs(60 * ++minutes).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString next_email()
{
    // Numbers the addresses new1, new2 and so on, since accounts from earlier rows stay in the
    // shared database and would clash with a repeated address.
    static int counter = 0;
    return QStringLiteral("new%1@rights.example.org").arg(++counter);
}

// Only fills in the data and inserts nothing, but each call uses up a performance time. The price
// of 1200 is what the amounts in sale_path are measured against, so changing it means changing
// those too.
TicketData new_ticket(const Fixture& f)
{
    return TicketData{.accounting_id = f.accounting_id, .show_id = f.show_id, .seat_id = f.seat_id,
                      .event_datetime = next_performance(), .price = 1200, .status = QStringLiteral("доступен")};
}

// Built on the first call and shared afterwards. The data function passes on only the names and
// gateway_operations finds the entry again with at(), so a name serves as both key and row label
// and must be unique.
const std::map<QString, Operation>& operations()
{
    static const std::map<QString, Operation> table{
        {QStringLiteral("list tickets"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              // Runs the list without filters and then with both, so that the rights cover either
              // form.
              db.get_tickets({}, {});
              db.get_tickets(QStringLiteral("Чайка"), QStringLiteral("доступен"));
          }}},
        {QStringLiteral("fill the ticket editor"),
         {Target::ticket, false, true,
          [](Database& db, const Fixture& f, std::int64_t ticket) {
              // The editor needs the four lists as well as the ticket itself, so a login that
              // lacks the right to read one of them fails the whole operation.
              db.get_shows();
              db.get_halls();
              db.get_seats_by_hall(f.hall_id);
              db.get_accounting_list();
              // Inside a lambda QVERIFY returns only from the lambda. The failure is still
              // recorded for the running test.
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
              // The sale is for the fixture's buyer, an ordinary account that is separate from the
              // server login making the sale.
              db.sell_ticket(ticket, f.buyer_id, QStringLiteral("карта"));
          }}},
        {QStringLiteral("list sales"),
         {Target::none, false, true,
          [](Database& db, const Fixture&, std::int64_t) {
              // Runs the list of sales both in full and narrowed by a search text.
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
              // Goes through the login's own connection, so the login must be able to read what
              // the check of a password needs.
              QVERIFY(db.verify_password(BUYER_EMAIL, BUYER_PASSWORD).has_value());
          }}},
        {QStringLiteral("add an administrator account"),
         {Target::none, true, false,
          [](Database& db, const Fixture&, std::int64_t) {
              // A new address per call is needed because two of the three logins succeed and their
              // accounts remain.
              db.add_user(NewUserData{.last_name = QStringLiteral("Новый"), .name = QStringLiteral("Админ"),
                                      .mid_name = {}, .email = next_email(), .phone = {}, .birthdate = {},
                                      .password = QStringLiteral("secret"), .role = QStringLiteral("admin")});
          }}},
        {QStringLiteral("block and unblock an account"),
         {Target::account, true, false,
          [](Database& db, const Fixture&, std::int64_t account) {
              // Two changes on an account made just for this run, which ends active again.
              db.toggle_user_active(account, false);
              db.toggle_user_active(account, true);
          }}},
    };
    return table;
}

// For results of RETURNING and similar queries: the id must be the first column of the first row.
// An empty result or another type throws, so a failed setup does not go on with a made-up id.
std::int64_t first_id(const Rows& rows) { return std::get<std::int64_t>(rows.at(0).at(0)); }

}  // namespace

// One database and one open connection per login serve the whole class. The superuser connection,
// called su in the tests, prepares rows and reads results, and gateway(login) makes the attempt
// being tested. Rows stay behind between tests, so tests use fresh times, addresses and targets
// and compare with a state taken just before the attempt.
class RightsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before the other tests and skips them if it fails, so they can rely on the
    // fixture ids and on three open connections.
    void initTestCase()
    {
        db_ = std::make_unique<TestDatabase>();
        Database& su = db_->admin();
        // Inserted by the superuser, since these tables are read-only for the logins under test.
        fixture_.show_id = first_id(su.execute(QStringLiteral("INSERT INTO shows (title) VALUES ('Чайка') RETURNING show_id")));
        fixture_.hall_id = first_id(su.execute(QStringLiteral("INSERT INTO halls (name) VALUES ('Зал') RETURNING hall_id")));
        // The seat refers to the hall, so the hall's id must already be there.
        fixture_.seat_id = first_id(su.execute(QStringLiteral("INSERT INTO seats (hall_id, row_number, seat_number, category)"
                                                              " VALUES ($1, 1, 1, 'партер') RETURNING seat_id"),
                                               {fixture_.hall_id}));
        fixture_.accounting_id = first_id(
            su.execute(QStringLiteral("INSERT INTO accounting (manager_name) VALUES ('Кассир') RETURNING accounting_id")));
        // The hash is made by the program's own hash_password, because the "sign in" operation has
        // to verify against it. The other accounts these tests insert directly carry a dummy 'x'
        // and never sign in.
        fixture_.buyer_id = first_id(su.execute(
            QStringLiteral("INSERT INTO users (last_name, name, mid_name, email, password_hash, role)"
                           " VALUES ('Иванов', 'Иван', '', $1, $2, 'buyer') RETURNING user_id"),
            {BUYER_EMAIL, QString::fromLatin1(hash_password(BUYER_PASSWORD))}));
        // Connected once and kept open. The login's name is the message that tells which
        // connection failed.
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

        // Gives one row per operation and login. For example, "block and unblock an account" is
        // expected to be refused for the cashier only, since the formula is true for any other
        // login.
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
        // at() throws for an unknown name, so a mismatch with the data function cannot pass
        // unnoticed.
        const Operation& op = operations().at(operation);
        Database& su = db_->admin();

        std::int64_t target = 0;
        if (op.target == Target::ticket) {
            // The target is inserted by the superuser, so a login that may not add tickets or
            // accounts would still be tested on the operation itself and not on its preparation.
            const TicketData t = new_ticket(fixture_);
            target = first_id(su.execute(
                QStringLiteral("INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                               " VALUES ($1, $2, $3, $4, $5, $6) RETURNING ticket_id"),
                {*t.show_id, *t.seat_id, *t.accounting_id, t.event_datetime, t.price, t.status}));
        } else if (op.target == Target::account) {
            // A fresh account that never signs in, so its password hash need not be a real one.
            target = first_id(su.execute(QStringLiteral("INSERT INTO users (last_name, name, email, password_hash, role)"
                                                        " VALUES ('Блок', 'Проверка', $1, 'x', 'cashier') RETURNING user_id"),
                                         {next_email()}));
        }
        // Must be read after the target is inserted, because that insert writes audit entries of
        // its own under the superuser's name. coalesce covers a trail that is still empty.
        const Value last_entry = su.execute(QStringLiteral("SELECT coalesce(max(log_id), 0) FROM audit_log")).at(0).at(0);

        try {
            op.run(gateway(login), fixture_, target);
            // Reached only if the operation threw no DatabaseError, so for a login that should be
            // refused this is the failure.
            QVERIFY2(allowed, "the server allowed it");
        } catch (const DatabaseError& error) {
            QVERIFY2(!allowed, qPrintable(error.message()));
            // A refusal must come from missing rights. An error from a constraint or from wrong
            // data would also stop the operation, but would say nothing about the rights.
            QVERIFY2(error.message().startsWith(QStringLiteral("permission denied")), qPrintable(error.message()));
        }

        // Only entries newer than the mark, which leaves out the setup above and the earlier rows.
        const Rows entries =
            su.execute(QStringLiteral("SELECT changed_by FROM audit_log WHERE log_id > $1"), {last_entry});
        // Entries must be there exactly when a writing operation was allowed; an allowed read and
        // a refused write must both leave none.
        QCOMPARE(!entries.empty(), allowed && op.writes);
        // The trail must name the login that connected, not the group it belongs to or the owner
        // of the tables.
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

        // Put into the statements as a subquery, so they need no ticket id while the rows are
        // being built.
        const QString ticket = QStringLiteral("(SELECT min(ticket_id) FROM tickets)");
        const QString denied = QStringLiteral("permission denied");
        std::vector<std::pair<QString, QString>> statements;
        // Each table comes with one of its columns, which the UPDATE below sets to itself.
        const std::pair<const char*, const char*> read_only[] = {
            {"audit_log", "operation"}, {"shows", "title"}, {"halls", "name"}, {"seats", "category"},
            {"accounting", "manager_name"}};
        // Four statements for each of the five tables, so inserting, updating, deleting and
        // truncating are each refused separately.
        for (const auto& [table, column] : read_only) {
            const QString name = QString::fromLatin1(table);
            // PostgreSQL checks the right to insert before the table's constraints, so missing
            // required values do not hide the refusal.
            statements.emplace_back(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(name), denied);
            // Assigning a column to itself still needs the UPDATE right on it, so the statement
            // tests the right without depending on any value.
            statements.emplace_back(QStringLiteral("UPDATE %1 SET %2 = %2").arg(name, QLatin1String(column)), denied);
            statements.emplace_back(QStringLiteral("DELETE FROM %1").arg(name), denied);
            statements.emplace_back(QStringLiteral("TRUNCATE %1").arg(name), denied);
        }
        // Rights on users and tickets are given by column. That is why setting a column to its own
        // value, or naming user_id or created_at in an INSERT, must be refused, although other
        // columns of the same tables may be written.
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
                 "SELECT count(*) FROM sale_checks",
                 "DELETE FROM sale_checks",
                 "CREATE TABLE notes (note text)",
                 "CREATE TABLE public.notes (note text)",
                 "CREATE TEMPORARY TABLE notes (note text)",
                 "CREATE SCHEMA office",
             })
            statements.emplace_back(QString::fromUtf8(statement).replace(QStringLiteral("{ticket}"), ticket), denied);

        // The rows are repeated per login, because the other group differs: ticket_office for the
        // administrator, ticket_admin for the other two.
        for (const auto& [login, login_name] : LOGINS) {
            // A group that this login is not in.
            const QString other = login == Login::administrator ? QStringLiteral("ticket_office")
                                                                : QStringLiteral("ticket_admin");
            for (const auto& [statement, refusal] : statements)
                QTest::addRow("%s: %s", login_name, qPrintable(statement)) << login << statement << refusal;
            // SET LOCAL lasts only until the transaction ends, so even an accepted statement would
            // not leave the shared connection in another role.
            QTest::addRow("%s: set role %s", login_name, qPrintable(other))
                << login << QStringLiteral("SET LOCAL ROLE %1").arg(other) << denied;
            // PostgreSQL words this refusal differently from the others, hence the prefix of its
            // own.
            QTest::addRow("%s: join %s", login_name, qPrintable(other))
                << login << QStringLiteral("GRANT %1 TO CURRENT_USER").arg(other)
                << QStringLiteral("must have admin option");
        }
    }

    // Sends the statement as plain SQL through the login's connection, past the gateway's own
    // methods, and compares only the beginning of the message, since the rest names the table or
    // role.
    void refused_to_all()
    {
        QFETCH(Login, login);
        QFETCH(QString, statement);
        QFETCH(QString, refusal);
        try {
            gateway(login).execute(statement);
            // QFAIL returns from the test here, so an accepted statement cannot go on to look like
            // a refused one.
            QFAIL("the statement was allowed");
        } catch (const DatabaseError& error) {
            QVERIFY2(error.message().startsWith(refusal), qPrintable(error.message()));
        }
    }

    // A sale is recorded only as the program records it: the ticket turned from available
    // to sold in the same transaction, one sale for it, at its price. Whatever else a
    // login's group may send is refused, and leaves the ticket, its sales and the audit
    // trail as they were.
    void sale_path_data()
    {
        QTest::addColumn<Login>("login");
        QTest::addColumn<QString>("status");  // the ticket's status before
        QTest::addColumn<QStringList>("steps");  // one transaction
        QTest::addColumn<QString>("refusal");  // empty: accepted

        // The SQL fragments below contain {ticket} and {buyer}, which sale_path replaces with real
        // ids just before sending.
        const char* status_to_sold = "UPDATE tickets SET status = 'продан' WHERE ticket_id = {ticket}";
        // Takes the amount from the ticket itself, so in the cases where the price is untouched it
        // always matches.
        const char* sale_at_price = "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                                    " SELECT ticket_id, {buyer}, 'карта', price FROM tickets WHERE ticket_id = {ticket}";
        // Changes the status and records the sale in one statement. The INSERT reads only what the
        // UPDATE returned, so a ticket that is not available gives no row and no sale.
        const char* program_sale = "WITH sold AS (UPDATE tickets SET status = 'продан'"
                                   " WHERE ticket_id = {ticket} AND status = 'доступен' RETURNING ticket_id, price)"
                                   " INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                                   " SELECT ticket_id, {buyer}, 'карта', price FROM sold";
        // Takes the amount as an argument, for sales that differ from the ticket's price.
        const char* sale_of = "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                              " VALUES ({ticket}, {buyer}, 'карта', %1)";
        // These texts are prefixes of the server's messages. A "%1" in one is filled with the
        // ticket's id by sale_path, as the id is not known yet.
        const QString without_change = QStringLiteral("Продажа записывается только вместе с переводом билета");
        const QString not_from_available = QStringLiteral("Билет становится проданным только продажей свободного билета");
        const QString amount = QStringLiteral("Сумма продажи");
        const QString sold_here = QStringLiteral("Билет %1 продан в этой транзакции: его цена и статус до её конца не меняются");
        // Undoes the sold status. On its own this is an ordinary change, and the cases use it
        // after a sale in the same transaction, where it must be refused.
        const char* set_back = "UPDATE tickets SET status = 'доступен' WHERE ticket_id = {ticket}";

        // The ticket's status before the transaction, the statements sent as that one transaction,
        // and the start of the expected refusal. An empty refusal means that the sale must be
        // accepted.
        struct Case {
            const char* name;
            const char* status;
            QStringList steps;
            QString refusal;
        };
        // Returns a QStringList, so a case can add a further step with <<, such as a sale_of text
        // with its amount filled in.
        const auto steps = [](std::initializer_list<const char*> texts) {
            QStringList list;
            for (const char* text : texts)
                list << QString::fromUtf8(text);
            return list;
        };
        // The ticket costs 1200, so 1199.99 tests the smallest shortfall. arg() writes a double
        // with six significant digits by default, which is just enough for it; a finer amount
        // would be rounded. The order of steps matters: the same two statements are accepted with
        // the status first and refused with the sale row first.
        const Case cases[] = {
            {"the program's sale", "доступен", steps({program_sale}), {}},
            {"status change, then the sale row", "доступен", steps({status_to_sold, sale_at_price}), {}},
            {"a sale row alone", "доступен", steps({sale_at_price}), without_change},
            {"the sale row before the status change", "доступен", steps({sale_at_price, status_to_sold}), without_change},
            {"a second sale of a sold ticket", "продан", steps({sale_at_price}), without_change},
            {"a second sale after touching the sold ticket", "продан",
             steps({"UPDATE tickets SET status = 'продан', price = price WHERE ticket_id = {ticket}", sale_at_price}),
             without_change},
            {"two sale rows for one change", "доступен",
             steps({status_to_sold, sale_at_price, sale_at_price}), QStringLiteral("Билет %1 уже продан в этой транзакции")},
            {"sold without a sale row", "доступен", steps({status_to_sold}),
             QStringLiteral("Билет %1 стал проданным без записи о продаже")},
            {"a sale for nothing", "доступен", steps({status_to_sold}) << QString::fromUtf8(sale_of).arg(0), amount},
            {"a sale below the price", "доступен", steps({status_to_sold}) << QString::fromUtf8(sale_of).arg(1199.99), amount},
            {"a sale with no amount", "доступен", steps({status_to_sold}) << QString::fromUtf8(sale_of).arg("NULL"), amount},
            {"the price lowered between status change and sale", "доступен",
             steps({status_to_sold, "UPDATE tickets SET price = 0 WHERE ticket_id = {ticket}"})
                 << QString::fromUtf8(sale_of).arg(0),
             sold_here},
            {"the price changed after the sale", "доступен",
             steps({program_sale, "UPDATE tickets SET price = 0 WHERE ticket_id = {ticket}"}), sold_here},
            {"sold, then set back to available", "доступен", steps({program_sale, set_back}), sold_here},
            {"sold, then reserved", "доступен",
             steps({program_sale, "UPDATE tickets SET status = 'бронь' WHERE ticket_id = {ticket}"}), sold_here},
            {"sold, then returned", "доступен",
             steps({program_sale, "UPDATE tickets SET status = 'возврат' WHERE ticket_id = {ticket}"}), sold_here},
            {"sold, set back and sold again", "доступен", steps({program_sale, set_back, program_sale}), sold_here},
            {"a reserved ticket sold", "бронь", steps({status_to_sold, sale_at_price}), not_from_available},
            {"a returned ticket sold", "возврат", steps({status_to_sold, sale_at_price}), not_from_available},
            {"a ticket added as sold", "доступен",
             steps({"INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                    " SELECT show_id, seat_id, accounting_id, event_datetime + interval '1 minute', price, 'продан'"
                    " FROM tickets WHERE ticket_id = {ticket}"}),
             not_from_available},
        };
        // The commit check run early, for all deferred checks or by its name: it holds what
        // came before, and the notes it reads still hold what comes after.
        const char* early_checks[] = {"SET CONSTRAINTS ALL IMMEDIATE", "SET CONSTRAINTS sale_checks_at_commit IMMEDIATE"};
        // Paired with early_checks by index, so each form of the early check is undone by the
        // matching form.
        const char* deferred_again[] = {"SET CONSTRAINTS ALL DEFERRED", "SET CONSTRAINTS sale_checks_at_commit DEFERRED"};
        // Runs the same six cases once per form of the statement, since a check can be brought
        // forward under either.
        for (std::size_t form = 0; form < std::size(early_checks); ++form) {
            const char* early = early_checks[form];
            // Once a constraint is immediate, its check runs at the end of each statement instead
            // of at commit. That is why the first case is refused although a sale row follows: the
            // status change is checked while there is no sale yet. The other refused cases try to
            // use the time after a check that has already passed.
            const Case early_cases[] = {
                {"checked before the sale row", "доступен", steps({early, status_to_sold, sale_at_price}),
                 QStringLiteral("Билет %1 стал проданным без записи о продаже")},
                {"checked after the sale", "доступен", steps({program_sale, early}), {}},
                {"sold for nothing, the price set back once checked", "доступен",
                 steps({"UPDATE tickets SET price = 0 WHERE ticket_id = {ticket}", status_to_sold})
                     << QString::fromUtf8(sale_of).arg(0)
                     << steps({early, "UPDATE tickets SET price = 1200 WHERE ticket_id = {ticket}"}),
                 sold_here},
                {"sold twice, checked in between", "доступен",
                 steps({status_to_sold, sale_at_price, early, deferred_again[form], set_back, status_to_sold, sale_at_price}),
                 sold_here},
                {"a second sale row once checked", "доступен", steps({program_sale, early, sale_at_price}),
                 QStringLiteral("Билет %1 уже продан в этой транзакции")},
                {"the sale kept, the ticket set back once checked", "доступен", steps({program_sale, early, set_back}),
                 sold_here},
            };
            // The statement is part of the row's name, because the case names repeat for both
            // forms.
            for (const auto& [login, login_name] : LOGINS)
                for (const Case& c : early_cases)
                    QTest::addRow("%s: %s (%s)", login_name, c.name, early)
                        << login << QString::fromUtf8(c.status) << c.steps << c.refusal;
        }
        // The cases are tried on all three logins, administrators included: the sale path binds
        // them just as it does a cashier.
        for (const auto& [login, login_name] : LOGINS)
            for (const Case& c : cases)
                QTest::addRow("%s: %s", login_name, c.name)
                    << login << QString::fromUtf8(c.status) << c.steps << c.refusal;
    }

    // Prepares a ticket in the given status, sends the steps as one transaction on the login's
    // connection, and then checks either the finished sale or that nothing at all changed.
    void sale_path()
    {
        QFETCH(Login, login);
        QFETCH(QString, status);
        QFETCH(QStringList, steps);
        QFETCH(QString, refusal);
        Database& su = db_->admin();

        // Made by the owner, who is not held to the sale path; a sold ticket has its sale.
        const TicketData t = new_ticket(fixture_);
        // The status comes from the test row, so a ticket can start out reserved, returned or
        // sold.
        const std::int64_t ticket = first_id(su.execute(
            QStringLiteral("INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                           " VALUES ($1, $2, $3, $4, $5, $6) RETURNING ticket_id"),
            {*t.show_id, *t.seat_id, *t.accounting_id, t.event_datetime, t.price, status}));
        // Without this sale a ticket that starts as sold would be in a state the sale path itself
        // rules out, and a second sale would not really be a second one.
        if (status == QStringLiteral("продан"))
            su.execute(QStringLiteral("INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                                      " VALUES ($1, $2, 'наличные', $3)"),
                       {ticket, fixture_.buyer_id, t.price});
        // The ticket, its sales, how many tickets there are and the audit trail's last entry.
        const auto state = [&] {
            // Puts everything that a refused transaction could have altered into one text. The
            // number of tickets reveals an added ticket, the sales are listed whole and in a fixed
            // order, and the largest log_id reveals an audit entry. A ticket without sales has
            // NULL there, which concat_ws leaves out.
            return value_text(su.execute(QStringLiteral(
                "SELECT concat_ws(' | ', t.status, t.price, (SELECT count(*) FROM tickets),"
                " (SELECT json_agg(s ORDER BY s.sale_id) FROM sales s WHERE s.ticket_id = t.ticket_id),"
                " (SELECT max(log_id) FROM audit_log)) FROM tickets t WHERE t.ticket_id = $1"), {ticket}).at(0).at(0));
        };
        // Taken after the ticket and its possible sale are in place, so the setup is part of the
        // expected state.
        const QString before = state();

        std::vector<Statement> transaction;
        // Iterates by value because replace() changes the string. The ids go into the text itself,
        // so the statements are sent with an empty parameter list.
        for (QString step : steps)
            transaction.push_back({step.replace(QStringLiteral("{ticket}"), QString::number(ticket))
                                       .replace(QStringLiteral("{buyer}"), QString::number(fixture_.buyer_id)),
                                   {}});
        try {
            // Checks deferred to the commit raise their error within this call too, so one catch
            // covers refusals by a statement and by the commit.
            gateway(login).execute_in_transaction(transaction);
            QVERIFY2(refusal.isEmpty(), "the server accepted it");
        } catch (const DatabaseError& error) {
            QVERIFY2(!refusal.isEmpty(), qPrintable(error.message()));
            // A refusal with "%1" gets the ticket's id here, so a message about another ticket
            // does not match. A text without "%1" comes back from arg() unchanged.
            QVERIFY2(error.message().startsWith(refusal.arg(ticket)), qPrintable(error.message()));
        }

        if (refusal.isEmpty()) {
            // The checks read through the superuser's connection, which sees the sale only if it
            // was really committed.
            QCOMPARE(value_text(su.execute(QStringLiteral("SELECT status FROM tickets WHERE ticket_id = $1"), {ticket})
                                    .at(0).at(0)),
                     QStringLiteral("продан"));
            const Rows sales = su.execute(QStringLiteral("SELECT amount_paid FROM sales WHERE ticket_id = $1"), {ticket});
            // Exactly one row, and at the ticket's full price: the numeric column gives 1200 back
            // as 1200.00.
            QCOMPARE(sales.size(), std::size_t{1});
            QCOMPARE(value_text(sales.front().value(QStringLiteral("amount_paid"))), QStringLiteral("1200.00"));
        } else {
            // Covers refusals at any step, including the last: what the earlier steps did must
            // have been rolled back as well.
            QCOMPARE(state(), before);
        }
        // Notes outlive their transaction only until a later one notes a sale.
        QCOMPARE(su.execute(QStringLiteral("SELECT count(DISTINCT xact) > 1 FROM sale_checks")).at(0).at(0), Value{false});
    }

    // What a login sets for itself (ALTER ROLE … SET, in effect from its next session), at
    // its start (options) or in its session (SET) chooses neither the time the server records
    // for its sale and its new account nor how the sale's commit is kept: the server's own
    // time zone (its configuration's, or this database's) and synchronous_commit hold. A
    // login may still ask for a stronger commit than the server's.
    void own_settings_data()
    {
        QTest::addColumn<Login>("login");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("database_zone");  // empty: the configuration's
        QTest::addColumn<QString>("own_commit");
        // Tries the three ways of setting a value against both sources of the server's zone. The
        // values "off" and "local" both ask for less than the server's "on", so neither may hold
        // for the sale's commit.
        for (const char* how : {"role", "start", "session"})
            for (const char* zone : {"", "Asia/Vladivostok"}) {
                // An empty zone has a terminating zero as its first character, so *zone tells
                // whether a database zone is given.
                const char* where = *zone ? "database's zone" : "configuration's zone";
                QTest::addRow("cashier, %s, %s", how, where) << Login::cashier << how << zone << "off";
                QTest::addRow("office, %s, %s", how, where) << Login::office << how << zone << "local";
            }
        // The one row in which the login's own value must survive, because it asks for more than
        // "on".
        QTest::newRow("cashier, role, a stronger commit") << Login::cashier << "role" << "" << "remote_apply";
    }

    // The checks sit in a helper whose many statements may throw a DatabaseError. Catching it here
    // turns it into a failure with the server's message, after the helper's scope guard has
    // restored the settings.
    void own_settings()
    {
        try {
            check_own_settings();
        } catch (const DatabaseError& error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    // A column of the accounts that the groups' column grants hide (one a theatre adds after
    // the upgrade, say) stays out of the audit trail's copies of the row, which every group
    // reads, whoever writes the row; the columns they may read are there.
    void hidden_column_kept_out_of_the_trail()
    {
        Database& su = db_->admin();
        // A column added later is not covered by the existing column grants, which makes it hidden
        // from the groups without further steps.
        su.execute(QStringLiteral("ALTER TABLE users ADD COLUMN passport text"));
        // Taken before both writes, so that exactly the superuser's insert and the administrator's
        // update are examined.
        const Value last_entry = su.execute(QStringLiteral("SELECT coalesce(max(log_id), 0) FROM audit_log")).at(0).at(0);
        const QString email = next_email();
        const std::int64_t account = first_id(su.execute(
            QStringLiteral("INSERT INTO users (last_name, name, email, password_hash, role, passport)"
                           " VALUES ('Паспорт', 'Проверка', $1, 'x', 'cashier', '4510 123456') RETURNING user_id"),
            {email}));
        // The second write comes from an ordinary login, so the trail is tested for the owner and
        // for a group member.
        gateway(Login::administrator).toggle_user_active(account, false);

        // An insert has no old row, so coalesce supplies an empty object. The two rows are merged
        // and tested for the key with "?", which finds it in either. concat_ws prints that result
        // as f or t, while ->> gives the stored JSON value as true or false.
        const Rows entries = su.execute(
            QStringLiteral("SELECT concat_ws(' ', operation, (coalesce(old_row, '{}') || coalesce(new_row, '{}')) ? 'passport',"
                           " new_row ->> 'email', new_row ->> 'is_active') FROM audit_log WHERE log_id > $1 ORDER BY log_id"),
            {last_entry});
        // Dropped before the comparisons, since a failing QCOMPARE returns at once and would leave
        // the column in the shared database for the tests that follow.
        su.execute(QStringLiteral("ALTER TABLE users DROP COLUMN passport"));
        QCOMPARE(entries.size(), std::size_t{2});
        // The f says that the hidden column is absent. The e-mail and the active flag show that
        // the readable columns were still copied.
        QCOMPARE(value_text(entries.at(0).at(0)), QStringLiteral("INSERT f %1 true").arg(email));
        QCOMPARE(value_text(entries.at(1).at(0)), QStringLiteral("UPDATE f %1 false").arg(email));
    }

    // QtTest calls this after the last test, even when some have failed.
    void cleanupTestCase()
    {
        // The logins' sessions are closed before the database object goes, because PostgreSQL
        // normally refuses to drop a database that is still in use.
        for (Database& db : gateways_)
            db.disconnect();
        db_.reset();
    }

private:
    // Puts the login's own time zone and commit setting in force in the given way, proves that
    // they hold in the session, then makes a sale and compares the recorded time and the commit
    // setting with the server's values. It uses a connection of its own, so the shared gateways
    // keep their settings.
    void check_own_settings()
    {
        QFETCH(Login, login);
        QFETCH(QString, how);
        QFETCH(QString, database_zone);
        QFETCH(QString, own_commit);
        const QString OWN_ZONE = QStringLiteral("Pacific/Kiritimati");  // 14 hours ahead of UTC
        Database& su = db_->admin();
        // Quoted for use as an identifier, because ALTER DATABASE and ALTER ROLE take no
        // parameters.
        const QString database = QStringLiteral("\"%1\"").arg(db_->name());
        // The server's own values, as a session that nothing overrides has them.
        const QString server_commit = value_text(su.execute(QStringLiteral("SELECT current_setting('synchronous_commit')")).at(0).at(0));
        // The superuser's session began before any change below, so without a database zone it
        // still reports the configuration's value.
        const QString zone = database_zone.isEmpty()
                                 ? value_text(su.execute(QStringLiteral("SELECT current_setting('TimeZone')")).at(0).at(0))
                                 : database_zone;
        // Preconditions for the whole test: if the server used the login's zone already, or a
        // commit setting other than on, the later comparisons could not tell whose value was used.
        QVERIFY(zone != OWN_ZONE && server_commit == QStringLiteral("on"));
        // Takes effect for sessions that start afterwards, so it must come before own connects.
        if (!database_zone.isEmpty())
            su.execute(QStringLiteral("ALTER DATABASE %1 SET timezone = '%2'").arg(database, database_zone));
        // Runs on every way out, including an early return from QVERIFY and an exception. Without
        // it the database's zone and the login's stored settings would leak into the next row.
        // Resetting something that was never set does no harm.
        const auto restore = qScopeGuard([&] {
            su.execute(QStringLiteral("ALTER DATABASE %1 RESET timezone").arg(database));
            su.execute(QStringLiteral("ALTER ROLE %1 IN DATABASE %2 RESET ALL").arg(TestDatabase::login_name(login), database));
        });

        ConnectionConfig config = db_->login_config(login);
        Database own;
        // The login stores the settings for itself, which needs a session of its own. Only the
        // next session picks them up, hence the disconnect and the second connect below.
        if (how == QStringLiteral("role")) {
            QVERIFY(own.connect(config));
            for (const QString& setting : {QStringLiteral("timezone = '%1'").arg(OWN_ZONE),
                                           QStringLiteral("synchronous_commit = %1").arg(own_commit)})
                own.execute(QStringLiteral("ALTER ROLE CURRENT_USER IN DATABASE %1 SET %2").arg(database, setting));
            own.disconnect();
        } else if (how == QStringLiteral("start")) {
            // Appended to the options already in the configuration, so whatever they contain stays
            // in force.
            config.set(QStringLiteral("options"), config.value(QStringLiteral("options"))
                                                      + QStringLiteral(" -c timezone=%1 -c synchronous_commit=%2").arg(OWN_ZONE, own_commit));
        }
        // For "role" and "start" this session begins with the login's values already set; for
        // "session" they are set just after it.
        QVERIFY(own.connect(config));
        if (how == QStringLiteral("session")) {
            own.execute(QStringLiteral("SET timezone = '%1'").arg(OWN_ZONE));
            own.execute(QStringLiteral("SET synchronous_commit = %1").arg(own_commit));
        }
        // Proves that the override is really in force in this session. Otherwise the checks below
        // would pass simply because nothing had been overridden.
        QCOMPARE(value_text(own.execute(QStringLiteral("SELECT current_setting('TimeZone') || ' ' || current_setting('synchronous_commit')"))
                                .at(0).at(0)),
                 OWN_ZONE + QLatin1Char(' ') + own_commit);

        const TicketData t = new_ticket(fixture_);
        // Made by the superuser, so the sale is the first thing this login does to the ticket.
        const std::int64_t ticket = first_id(su.execute(
            QStringLiteral("INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                           " VALUES ($1, $2, $3, $4, $5, $6) RETURNING ticket_id"),
            {*t.show_id, *t.seat_id, *t.accounting_id, t.event_datetime, t.price, t.status}));
        // The commit's setting as the sale's transaction ends.
        const QString commit = own_commit == QStringLiteral("remote_apply") ? own_commit : server_commit;
        // The second statement runs in the sale's transaction and sees the commit setting left by
        // the sale. If it differs from the expected one, RAISE stops the transaction and
        // own_settings reports the message. Only "%1" is replaced by arg(); the single % is
        // RAISE's own placeholder and stays.
        own.execute_in_transaction({
            {QStringLiteral("WITH sold AS (UPDATE tickets SET status = 'продан' WHERE ticket_id = $1 AND status = 'доступен'"
                            " RETURNING ticket_id, price) INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                            " SELECT ticket_id, $2, 'карта', price FROM sold"),
             {ticket, fixture_.buyer_id}},
            {QStringLiteral("DO $$ BEGIN IF current_setting('synchronous_commit') <> '%1' THEN"
                            " RAISE EXCEPTION 'the sale commits with synchronous_commit = %', current_setting('synchronous_commit');"
                            " END IF; END $$").arg(commit),
             {}},
        });
        // The server's time in its own zone, within a minute; the login's zone is hours away.
        const auto recorded = [&](const QString& sql, const Value& key) {
            // The given query becomes a subquery and must name its key $2, since $1 is the zone.
            // If the server kept UTC and the login's zone had been used, the difference would be
            // 14 hours, or 50400 seconds, far above the allowed 60.
            return su.execute(QStringLiteral("SELECT abs(extract(epoch FROM (now() AT TIME ZONE $1) - (%1))) < 60").arg(sql), {zone, key})
                       .at(0).at(0)
                   == Value{true};
        };
        QVERIFY(recorded(QStringLiteral("SELECT sale_datetime FROM sales WHERE ticket_id = $2"), ticket));
        // For the office login the creation time of a new buyer's account is held to the same rule
        // as the time of the sale.
        if (login == Login::office) {
            const QString email = next_email();
            QVERIFY(own.add_user(NewUserData{.last_name = QStringLiteral("Новый"), .name = QStringLiteral("Покупатель"),
                                             .mid_name = {}, .email = email, .phone = {}, .birthdate = {},
                                             .password = QStringLiteral("secret"), .role = QStringLiteral("buyer")}));
            QVERIFY(recorded(QStringLiteral("SELECT created_at FROM users WHERE email = $2"), email));
        }
    }

    // Uses the enumerator's value as the index without a bounds check, so Login must stay in step
    // with LOGINS. Returns a reference, so the tests work on the connection opened in
    // initTestCase.
    Database& gateway(Login login) { return gateways_[static_cast<std::size_t>(login)]; }

    // Declared before gateways_, and members are destroyed in reverse order, so the connections go
    // first even if cleanupTestCase did not get that far.
    std::unique_ptr<TestDatabase> db_;
    // Zeros until initTestCase fills it in.
    Fixture fixture_{};
    // One connection per entry of LOGINS, reached through gateway().
    std::array<Database, std::size(LOGINS)> gateways_;
};

// No window is needed, so the tests run under a QCoreApplication. The class is defined in this
// .cpp file, which is why its generated .moc has to be included after it.
QTEST_GUILESS_MAIN(RightsTest)
#include "test_rights.moc"
