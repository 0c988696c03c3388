// The database definition: its audit trail, the value sets, and the demo content that the
// demo accounts sign in to. What each login may do is tests/sql/test_rights.cpp.
#include "tests/support/test_database.h"

#include <sodium.h>

#include <QtTest>

#include <functional>
#include <map>
#include <optional>

namespace {

// Both are complete subqueries in parentheses, so the text works as an operand inside a larger
// statement and also as a statement of its own. The lookup happens when the statement runs: a
// ticket added later gets a higher key and does not disturb min(), but once the only ticket is
// deleted the result is NULL.
const QString FIXTURE_TICKET = QStringLiteral("(SELECT min(ticket_id) FROM tickets)");
const QString FIXTURE_USER = QStringLiteral("(SELECT min(user_id) FROM users)");

// A statement with {ticket} and {user} standing for the fixture's ticket and account.
QString sql(const char* text)
{
    // The statements hold Cyrillic text, so they must be read as UTF-8. What goes in for a
    // placeholder is a subquery and not a number, which is valid in SQL but would not be in JSON.
    return QString::fromUtf8(text)
        .replace(QStringLiteral("{ticket}"), FIXTURE_TICKET)
        .replace(QStringLiteral("{user}"), FIXTURE_USER);
}

// One show, hall, seat, cashier and ticket, and one account.
void load_fixture(Database& admin)
{
    // The order matters: the seat is selected from halls, and the ticket from shows, seats and
    // accounting. With one row in each, the cross join gives exactly one ticket; with an empty
    // table it would insert nothing and raise no error. The price 1500, the time and the status
    // are repeated in the expected entries of program_writes().
    for (const char* fixture : {
             "INSERT INTO shows (title) VALUES ('Чайка')",
             "INSERT INTO halls (name) VALUES ('Малая сцена')",
             "INSERT INTO seats (hall_id, row_number, seat_number, category) SELECT hall_id, 1, 1, 'партер' FROM halls",
             "INSERT INTO accounting (manager_name) VALUES ('Кассир')",
             "INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
             " SELECT show_id, seat_id, accounting_id, '2027-01-10 19:00', 1500, 'доступен'"
             " FROM shows, seats, accounting",
             "INSERT INTO users (last_name, name, email, password_hash, role)"
             " VALUES ('Иванов', 'Иван', 'fixture@example.org', 'x', 'buyer')",
         })
        admin.execute(QString::fromUtf8(fixture));
}

// One row of the audit trail that a write should leave: its table and operation, an SQL
// expression giving the changed row's key, and columns that the row held before and after
// (as JSON; none: the entry has no row there).
struct ExpectedEntry {
    // Table name, a space and the operation, such as "tickets INSERT", compared as one string.
    const char* change;
    // A whole SELECT, run by the owner after the write, so max(ticket_id) finds a ticket that the
    // write has just added.
    const char* key;
    // Null for an INSERT, which has no earlier row. Otherwise only the columns listed here are
    // compared.
    const char* old_values;
    // Null for a DELETE. If this text mentions password_hash_changed, the entry must carry that
    // mark, and if it does not, the entry must not.
    const char* new_values;
};

// One write and the entries it must leave, in the order they are logged. The write gets the
// office's connection, the owner's connection and the keys of the fixture's ticket and user, and
// uses those it needs.
struct ProgramWrite {
    std::function<void(Database& office, Database& admin, std::int64_t ticket, std::int64_t user)> run;
    std::vector<ExpectedEntry> entries;
};

// The same address is written out again in the key query and the JSON of "add user", so the three
// have to change together.
const char* const NEW_EMAIL = "audit@example.org";

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The data function puts just the names into Qt's table and the test looks the write up by name,
// which spares registering the struct as a Qt type.
const std::map<QString, ProgramWrite>& program_writes()
{
    static const std::map<QString, ProgramWrite> writes{
        {QStringLiteral("add ticket"),
         {[](Database& office, Database&, std::int64_t, std::int64_t) {
              // The keys 1 assume a fresh database, where the fixture's show, seat and accounting
              // row come first. The price 750.5 matches the expected 750.50 because jsonb compares
              // numbers by value, and the time is expected in the ISO form with a T that
              // PostgreSQL gives timestamps in JSON.
              office.add_ticket(TicketData{.accounting_id = 1, .show_id = 1, .seat_id = 1,
                                           .event_datetime = QStringLiteral("2027-03-01 18:30"), .price = 750.5,
                                           .status = QStringLiteral("бронь")});
          },
          {{"tickets INSERT", "SELECT max(ticket_id) FROM tickets", nullptr,
            R"({"price": 750.50, "status": "бронь", "event_datetime": "2027-03-01T18:30:00"})"}}}},
        {QStringLiteral("edit ticket"),
         {[](Database& office, Database&, std::int64_t ticket, std::int64_t) {
              // update_ticket takes the row as it was before the edit along with the new values,
              // so the read has to come first. Price, status and time all differ from the
              // fixture's, which lets the expected entry tell the old side from the new.
              const std::optional<RowRecord> as_read = office.get_ticket(ticket);
              office.update_ticket(ticket,
                                   TicketData{.accounting_id = {}, .show_id = 1, .seat_id = 1,
                                              .event_datetime = QStringLiteral("2027-01-11 20:00"), .price = 1800,
                                              .status = QStringLiteral("бронь")},
                                   as_read);
          },
          {{"tickets UPDATE", "SELECT {ticket}",
            R"({"ticket_id": {ticket}, "price": 1500, "status": "доступен", "event_datetime": "2027-01-10T19:00:00"})",
            R"({"ticket_id": {ticket}, "price": 1800, "status": "бронь", "event_datetime": "2027-01-11T20:00:00"})"}}}},
        {QStringLiteral("delete ticket"),
         {[](Database& office, Database&, std::int64_t ticket, std::int64_t) { office.delete_ticket(ticket); },
          {{"tickets DELETE", "SELECT {ticket}", R"({"ticket_id": {ticket}, "price": 1500, "status": "доступен"})",
            nullptr}}}},
        {QStringLiteral("sell ticket"),
         {[](Database& office, Database&, std::int64_t ticket, std::int64_t user) {
              // One call leaves two entries, and they are compared by position: the ticket's
              // update must be logged before the sale's insert. The amount is not passed in, yet
              // the sale must show 1500, the price of the ticket.
              office.sell_ticket(ticket, user, QStringLiteral("наличные"));
          },
          {{"tickets UPDATE", "SELECT {ticket}", R"({"status": "доступен", "price": 1500})",
            R"({"status": "продан", "price": 1500})"},
           {"sales INSERT", "SELECT max(sale_id) FROM sales", nullptr,
            R"({"ticket_id": {ticket}, "user_id": {user}, "payment_method": "наличные", "amount_paid": 1500})"}}}},
        {QStringLiteral("add user"),
         {[](Database& office, Database&, std::int64_t, std::int64_t) {
              // The new account's key is not known beforehand, so the expected entry finds it by
              // the address. The hash stored for this password is covered by the search for leaks
              // at the end of the test.
              office.add_user(NewUserData{.last_name = QStringLiteral("Петрова"), .name = QStringLiteral("Анна"),
                                          .mid_name = {}, .email = QString::fromLatin1(NEW_EMAIL),
                                          .phone = QStringLiteral("+7 900"), .birthdate = {},
                                          .password = QStringLiteral("secret"), .role = QStringLiteral("cashier")});
          },
          {{"users INSERT", "SELECT user_id FROM users WHERE email = 'audit@example.org'", nullptr,
            R"({"last_name": "Петрова", "email": "audit@example.org", "role": "cashier", "is_active": true})"}}}},
        {QStringLiteral("block and unblock user"),
         {[](Database& office, Database&, std::int64_t, std::int64_t user) {
              // Two calls must give two entries, with is_active going from true to false and back.
              // The account ends as it began, so a trail that kept only the net change would fail
              // here.
              office.toggle_user_active(user, false);
              office.toggle_user_active(user, true);
          },
          {{"users UPDATE", "SELECT {user}", R"({"user_id": {user}, "is_active": true})", R"({"is_active": false})"},
           {"users UPDATE", "SELECT {user}", R"({"is_active": false})", R"({"user_id": {user}, "is_active": true})"}}}},
        // Not a write of the program, but the one way a hash changes.
        {QStringLiteral("password changed by the owner"),
         {[](Database&, Database& admin, std::int64_t, std::int64_t user) {
              // The parameters follow their numbers, not their place in the text: $1 is the user
              // and $2 the hash. The hash begins with $argon2 and is longer than 8 characters, so
              // both text searches for leaks can find it if it reaches the trail.
              admin.execute(QStringLiteral("UPDATE users SET password_hash = $2 WHERE user_id = $1"),
                            {user, QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$YW5vdGhlciBoYXNoIG9mIDMyIGJ5dGVz")});
          },
          {{"users UPDATE", "SELECT {user}", R"({"email": "fixture@example.org"})",
            R"({"email": "fixture@example.org", "password_hash_changed": true})"}}}},
    };
    return writes;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// that its partner runs through row by row. initTestCase and cleanupTestCase frame the whole run.
// The shared database serves value_sets; the audit and demo tests each create their own.
class SchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The statements of the checks below only read or are refused, so they can share one
    // database; the audit trail's changes each get a database of their own.
    void initTestCase()
    {
        // sodium_init gives 0 the first time, 1 if the library is already set up and -1 on
        // failure, so 0 and 1 both pass. It has to run before demo_passwords_verify uses the
        // library.
        QVERIFY(sodium_init() >= 0);
        db_ = std::make_unique<TestDatabase>();
        load_fixture(db_->admin());
        QVERIFY(office_.connect(db_->office_config()));
    }

    // Each change of an audited table leaves exactly one row naming the table, the
    // operation and the login of the session, stamped with the time of the change.
    // Every change starts from the fixture alone.
    void audit_trail_data()
    {
        QTest::addColumn<QString>("setup");  // run by the owner first, not counted; empty: none
        // Chooses the connection that runs the statement, and with it the login name expected in
        // changed_by.
        QTest::addColumn<bool>("as_office");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("operation");

        // The fixture has no sales, so the update and delete cases run this first as their setup.
        // Without it they would touch no row and leave no entry to count.
        const char* sale =
            "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES ({ticket}, {user}, 'карта', 1500)";
        auto row = [](const char* name, const char* setup, bool as_office, const char* statement, const char* table,
                      const char* op) {
            // Setup and statement pass through sql(), so their placeholders are filled before the
            // row is stored.
            QTest::newRow(name) << sql(setup) << as_office << sql(statement) << QString::fromLatin1(table)
                                << QString::fromLatin1(op);
        };
        row("tickets insert", "", true,
            "INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
            " SELECT show_id, seat_id, accounting_id, '2027-02-01 19:00', 111, 'бронь' FROM tickets WHERE ticket_id = {ticket}",
            "tickets", "INSERT");
        row("tickets update", "", true, "UPDATE tickets SET price = 222 WHERE ticket_id = {ticket}", "tickets", "UPDATE");
        row("tickets delete", "", true, "DELETE FROM tickets WHERE ticket_id = {ticket}", "tickets", "DELETE");
        row("users insert", "", true,
            "INSERT INTO users (last_name, name, mid_name, birthdate, phone, email, password_hash, role)"
            " VALUES ('Петров', 'Пётр', '', NULL, '', 'audit@example.org', 'x', 'cashier')",
            "users", "INSERT");
        row("users update", "", true, "UPDATE users SET is_active = false WHERE user_id = {user}", "users", "UPDATE");
        row("users delete by the owner", "", false, "DELETE FROM users WHERE user_id = {user}", "users", "DELETE");
        row("sales insert by the owner", "", false, sale, "sales", "INSERT");
        // No WHERE is needed here or in the delete below: the setup leaves one sale, so one row
        // changes and one entry is due.
        row("sales update by the owner", sale, false, "UPDATE sales SET payment_method = 'онлайн'", "sales", "UPDATE");
        row("sales delete by the owner", sale, false, "DELETE FROM sales", "sales", "DELETE");
    }

    void audit_trail()
    {
        QFETCH(QString, setup);
        QFETCH(bool, as_office);
        QFETCH(QString, statement);
        QFETCH(QString, table);
        QFETCH(QString, operation);

        TestDatabase db;
        Database& admin = db.admin();
        load_fixture(admin);
        Database office;
        QVERIFY(office.connect(db.office_config()));
        // The setup must run before the highest log_id is read, or its own entry would be counted
        // with the statement's.
        if (!setup.isEmpty())
            admin.execute(setup);
        // An aggregate without GROUP BY returns one row even from an empty table, and coalesce
        // turns the missing maximum into 0. The time comes from the server's clock, as now() does
        // in the later query, so the clock of the test machine plays no part.
        const RowRecord before =
            admin.execute(QStringLiteral("SELECT coalesce(max(log_id), 0) AS last, now() AS at FROM audit_log")).at(0);
        (as_office ? office : admin).execute(statement);

        // now() is evaluated afresh in this query, so changed_at must lie between the earlier
        // reading and this one.
        const Rows added = admin.execute(
            QStringLiteral("SELECT table_name, operation, changed_by, changed_at BETWEEN $2 AND now() AS in_time"
                           " FROM audit_log WHERE log_id > $1 ORDER BY log_id"),
            {before.value(QStringLiteral("last")), before.value(QStringLiteral("at"))});
        // None means that the change was not logged, two that it was logged twice. A failed
        // QCOMPARE leaves the function, so front() below is not reached with an empty list.
        QCOMPARE(added.size(), std::size_t{1});
        const RowRecord& entry = added.front();
        QCOMPARE(value_text(entry.value(QStringLiteral("table_name"))), table);
        QCOMPARE(value_text(entry.value(QStringLiteral("operation"))), operation);
        QCOMPARE(value_text(entry.value(QStringLiteral("changed_by"))),
                 TestDatabase::env(as_office ? "THEATRE_TEST_OFFICE_USER" : "THEATRE_TEST_PGSUPERUSER"));
        QCOMPARE(entry.value(QStringLiteral("in_time")), Value{true});
    }

    // Each write of the program leaves, per changed row, its key and its values before and
    // after (the columns given here; others may change too), and the client's address, which
    // differs from the server's. A password hash is never in the trail; a changed one is
    // only marked as changed, and only a changed one.
    void audit_of_program_writes_data()
    {
        QTest::addColumn<QString>("write");
        for (const auto& [name, write] : program_writes())
            QTest::newRow(qPrintable(name)) << name;
    }

    // Notes the highest log_id, runs the write, then compares the later entries one by one with
    // the expected list. At the end it searches the whole trail, the fixture's entries included,
    // for password hashes.
    void audit_of_program_writes()
    {
        QFETCH(QString, write);
        const ProgramWrite& w = program_writes().at(write);
        TestDatabase db;
        Database& admin = db.admin();
        load_fixture(admin);
        Database office;
        ConnectionConfig office_config = db.office_config();
        office_config.set(QStringLiteral("host"), TestDatabase::env("THEATRE_TEST_PGHOST_OTHER"));
        // Not 127.0.0.1, so the program would want TLS, which the test cluster lacks.
        office_config.set(QStringLiteral("sslmode"), QStringLiteral("disable"));
        // Channel binding exists only over TLS, so a configuration that demands it could not
        // connect with TLS switched off.
        office_config.set(QStringLiteral("channel_binding"), QStringLiteral("disable"));
        QVERIFY(office.connect(office_config));
        // Proves that the session really reached the server at the other address. Otherwise the
        // client check further down could not tell a trail that logs the client's address from one
        // that logs the server's.
        QCOMPARE(value_text(office.execute(QStringLiteral("SELECT host(inet_server_addr())")).at(0).at(0)),
                 TestDatabase::env("THEATRE_TEST_PGHOST_OTHER"));
        // Read after the fixture is loaded, so the entries of its own inserts stay below the mark.
        const Value last_entry = admin.execute(QStringLiteral("SELECT coalesce(max(log_id), 0) FROM audit_log")).at(0).at(0);
        // The keys are read as plain numbers before the write, because after "delete ticket" the
        // subquery would find no ticket.
        const QString ticket = value_text(admin.execute(FIXTURE_TICKET).at(0).at(0));
        const QString user = value_text(admin.execute(FIXTURE_USER).at(0).at(0));

        w.run(office, admin, ticket.toLongLong(), user.toLongLong());

        // log_id gives the order of writing, on which the comparison by position depends. host()
        // drops the netmask, so the address can be compared as plain text.
        const Rows entries = admin.execute(
            QStringLiteral("SELECT table_name || ' ' || operation AS change, row_key, old_row, new_row,"
                           " host(client_addr) AS client FROM audit_log WHERE log_id > $1 ORDER BY log_id"),
            {last_entry});
        // Checked before the loop, since one index is used for both lists.
        QCOMPARE(entries.size(), w.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const RowRecord& entry = entries[i];
            const ExpectedEntry& expected = w.entries[i];
            QCOMPARE(value_text(entry.value(QStringLiteral("change"))), QString::fromLatin1(expected.change));
            // Unlike sql(), this puts in the numbers themselves: the text may be JSON, and a key
            // must still be known when its row is gone.
            const auto substitute = [&](const char* text) {
                return QString::fromUtf8(text).replace(QStringLiteral("{ticket}"), ticket).replace(QStringLiteral("{user}"), user);
            };
            QCOMPARE(value_text(entry.value(QStringLiteral("row_key"))),
                     value_text(admin.execute(substitute(expected.key)).at(0).at(0)));
            QCOMPARE(value_text(entry.value(QStringLiteral("client"))), TestDatabase::env("THEATRE_TEST_PGHOST"));
            const std::pair<const char*, const char*> sides[] = {{"old_row", expected.old_values},
                                                                 {"new_row", expected.new_values}};
            for (const auto& [column, values] : sides) {
                const QString row = value_text(entry.value(QString::fromLatin1(column)));
                // A null side means that the entry must hold nothing there, such as old_row after
                // an INSERT.
                if (!values) {
                    QVERIFY2(row.isEmpty(), qPrintable(row));
                    continue;
                }
                // The operator @> asks whether the left JSON contains the right: each listed
                // column must be there with an equal value, and further columns are ignored. A
                // logged price of 1500.00 therefore satisfies an expected 1500.
                const Value holds = admin.execute(QStringLiteral("SELECT $1::jsonb @> $2::jsonb"), {row, substitute(values)})
                                        .at(0).at(0);
                QVERIFY2(holds == Value{true}, qPrintable(QStringLiteral("%1 lacks %2").arg(row, substitute(values))));
            }
            // Containment overlooks extra keys, so the mark is checked in both directions. The
            // owner's password change must have it, while blocking a user, which leaves the hash
            // alone, must not.
            const QString marked = QStringLiteral("password_hash_changed");
            QCOMPARE(value_text(entry.value(QStringLiteral("new_row"))).contains(marked),
                     expected.new_values && QString::fromUtf8(expected.new_values).contains(marked));
        }

        // Neither a hash's column nor any stored hash is in the trail, whoever wrote it.
        // (The fixture's stand-in hash "x" is too short to look for.)
        const Rows leaks = admin.execute(QStringLiteral(
            "SELECT a::text AS entry FROM audit_log a WHERE a.old_row ? 'password_hash' OR a.new_row ? 'password_hash'"
            " OR strpos(a::text, '$argon2') > 0"
            " OR EXISTS (SELECT FROM users u WHERE length(u.password_hash) > 8 AND strpos(a::text, u.password_hash) > 0)"));
        // The query looks for a password_hash key on either side, for the text $argon2 anywhere in
        // an entry, and for any stored hash of more than 8 characters. The message may be built
        // even when the check passes, so front() is guarded against an empty list.
        QVERIFY2(leaks.empty(), qPrintable(QStringLiteral("an audit row holds a password hash: %1")
                                               .arg(value_text(leaks.empty() ? Value{} : leaks.front().at(0)))));
    }

    // Every stored value of the three value sets is accepted, anything else refused.
    void value_sets_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");

        // The column serves only to name the test rows. The statement takes the value under test
        // as $1.
        struct ValueSet {
            const char* column;
            QString statement;
            QStringList stored;
            QStringList outside;
        };
        // The role statement uses $1 twice, so each account added to the shared database gets an
        // address of its own. The outside values include a wrong capital, as in "Продан" and
        // "Admin", so a check that ignored case would be noticed.
        const ValueSet sets[] = {
            {"status", sql("UPDATE tickets SET status = $1 WHERE ticket_id = {ticket}"),
             {QStringLiteral("доступен"), QStringLiteral("бронь"), QStringLiteral("продан"), QStringLiteral("возврат")},
             {QStringLiteral("Продан"), QStringLiteral("sold"), QString()}},
            {"role",
             sql("INSERT INTO users (last_name, name, email, password_hash, role)"
                 " VALUES ('Роль', 'Проверка', $1 || '@roles.example.org', 'x', $1)"),
             {QStringLiteral("admin"), QStringLiteral("cashier"), QStringLiteral("buyer")},
             {QStringLiteral("manager"), QStringLiteral("Admin")}},
            {"payment_method",
             sql("INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES ({ticket}, {user}, $1, 10)"),
             {QStringLiteral("карта"), QStringLiteral("наличные"), QStringLiteral("онлайн")},
             {QStringLiteral("чек")}},
        };
        for (const ValueSet& set : sets) {
            for (const QString& value : set.stored)
                QTest::addRow("%s %s", set.column, qPrintable(value)) << set.statement << value << true;
            // The quotes keep an empty value visible in the name of the row.
            for (const QString& value : set.outside)
                QTest::addRow("%s '%s'", set.column, qPrintable(value)) << set.statement << value << false;
        }
    }

    void value_sets()
    {
        QFETCH(QString, statement);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        // Either outcome is tested: a statement that succeeds must have been given an accepted
        // value, and one that throws an outside value.
        try {
            // By the owner: a group's login may add a sales row only by the sale path.
            db_->admin().execute(statement, {value});
            QVERIFY2(accepted, "an outside value was stored");
        } catch (const DatabaseError& error) {
            QVERIFY2(!accepted, qPrintable(error.message()));
            // A refusal for some other reason, such as a missing right, must not pass for the
            // value check. The text is PostgreSQL's English wording, so the server has to report
            // its messages in English.
            QVERIFY2(error.message().contains(QStringLiteral("violates check constraint")), qPrintable(error.message()));
        }
    }

    void demo_has_every_ticket_status_and_a_sale_per_sold_ticket()
    {
        TestDatabase demo(TestDatabase::Content::demo);
        Database& db = demo.admin();
        QStringList statuses;
        for (const RowRecord& row : db.execute(QStringLiteral("SELECT DISTINCT status FROM tickets ORDER BY status")))
            statuses << value_text(row.value(QStringLiteral("status")));
        // These four stand in the same order by code point and by the Russian alphabet, so the
        // ORDER BY agrees with the list under either collation.
        QCOMPARE(statuses, (QStringList{QStringLiteral("бронь"), QStringLiteral("возврат"), QStringLiteral("доступен"),
                                        QStringLiteral("продан")}));

        // For each sold ticket the subquery counts the sales that match in price and came before
        // the performance. Comparing with 1 catches both none and several: a ticket priced 1500
        // whose only sale paid 1400 counts 0 and is listed.
        const Rows unmatched = db.execute(QStringLiteral(
            "SELECT t.ticket_id FROM tickets t WHERE t.status = 'продан' AND 1 <> (SELECT count(*) FROM sales s"
            " WHERE s.ticket_id = t.ticket_id AND s.amount_paid = t.price AND s.sale_datetime < t.event_datetime)"));
        QVERIFY2(unmatched.empty(), "a sold ticket lacks its one sale at its price before the performance");
    }

    // The passwords documented for the demo sign in to every demo account, and the
    // accounts named in the sign-in hint exist, active, with their roles.
    void demo_passwords_verify()
    {
        // A role that is missing here makes at() throw in the loop below, so a new role among the
        // demo accounts needs its line too.
        const std::map<QString, QByteArray> password_of_role{
            {QStringLiteral("admin"), "admin123"},
            {QStringLiteral("cashier"), "cashier123"},
            {QStringLiteral("buyer"), "buyer123"},
        };
        TestDatabase demo(TestDatabase::Content::demo);
        const Rows accounts = demo.admin().execute(
            QStringLiteral("SELECT email, role, is_active, password_hash FROM users ORDER BY user_id"));
        // Without a minimum, an empty users table would pass the loop below unchecked.
        QVERIFY(accounts.size() > 30);

        std::map<QString, QString> active_roles;
        for (const RowRecord& account : accounts) {
            const QString email = value_text(account.value(QStringLiteral("email")));
            const QString role = value_text(account.value(QStringLiteral("role")));
            const QByteArray hash = value_text(account.value(QStringLiteral("password_hash"))).toUtf8();
            const QByteArray& password = password_of_role.at(role);
            // The function returns 0 on a match. It reads the salt and cost settings out of the
            // stored hash, which must end in a null byte, as constData() ensures.
            QVERIFY2(crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                              static_cast<unsigned long long>(password.size())) == 0,
                     qPrintable(email));
            // A blocked account is left out of the map. The lookups below then create an empty
            // string for it, which differs from the expected role and fails the comparison.
            if (account.value(QStringLiteral("is_active")) == Value{true})
                active_roles[email] = role;
        }
        QCOMPARE(active_roles[QStringLiteral("admin@theatre.local")], QStringLiteral("admin"));
        QCOMPARE(active_roles[QStringLiteral("cashier@theatre.local")], QStringLiteral("cashier"));
        QCOMPARE(active_roles[QStringLiteral("buyer@theatre.local")], QStringLiteral("buyer"));
    }

    void cleanupTestCase()
    {
        // The office session is closed before the TestDatabase object it is connected to is
        // destroyed.
        office_.disconnect();
        db_.reset();
    }

private:
    // A pointer, so that the database is created in initTestCase and given up in cleanupTestCase
    // instead of living as long as the test object.
    std::unique_ptr<TestDatabase> db_;
    // Declared after db_ and so destroyed before it, which keeps the same order if the cleanup did
    // not run.
    Database office_;
};

// Supplies a main() with a QCoreApplication and no GUI. The class with Q_OBJECT is defined in a
// .cpp file, so the generated moc code has to be included below.
QTEST_GUILESS_MAIN(SchemaTest)
#include "test_schema.moc"
