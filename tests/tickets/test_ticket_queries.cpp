// The ticket operations of the gateway against a real server: the list with its search,
// filter, order and joins; deletion; the editor's writes; the sale, its refusals and the
// races between clients that must not sell a ticket twice, delete a sold one or let an
// edit overwrite a change it never saw.
#include "tests/support/test_database.h"
#include "tests/tickets/ticket_fixture.h"

#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>

namespace {

// The tests compare these texts whole with the message of a caught DatabaseError, so a changed
// word or punctuation mark in the gateway's refusal has to be repeated here.
const QString UNAVAILABLE_SOLD = QStringLiteral("Билет недоступен (статус: продан)");
const QString SOLD_REFUSAL = QStringLiteral("Нельзя удалить проданный билет!");
const QString CHANGED_MEANWHILE = QStringLiteral(
    "Билет изменён или удалён другим пользователем, пока была открыта форма. Обновите список и попробуйте снова.");

// Turns a call into one comparable text, so a data table can hold success and refusal in the same
// column. A value the action returns is dropped; only a thrown DatabaseError counts as a refusal.
// Another exception type passes through, and on a Client's thread that would end the whole
// program.
QString outcome_of(const std::function<void()>& action)
{
    try {
        action();
        return QStringLiteral("ok");
    } catch (const DatabaseError& error) {
        return error.message();
    }
}

// What a committed change leaves behind: the ticket's status and price, its sales, and
// the audit trail, which grows with every row written.
QString state_of(Database& admin, std::int64_t ticket_id)
{
    // concat_ws skips NULL parts. After a sale of ticket 1 the text reads "продан 500.00 | 1 sales
    // | N audit"; for a ticket that does not exist the first part drops out and it begins with "0
    // sales".
    return scalar(admin,
                  QStringLiteral("SELECT concat_ws(' | ', (SELECT status || ' ' || price FROM tickets WHERE ticket_id = $1),"
                                 " (SELECT count(*) FROM sales WHERE ticket_id = $1) || ' sales',"
                                 " (SELECT count(*) FROM audit_log) || ' audit')"),
                  {ticket_id});
}

// A client on a thread of its own, with its own connection.
class Client {
public:
    // Connects on the test's own thread and keeps the result, so a test has to check connected()
    // before it calls start().
    explicit Client(const ConnectionConfig& config) { connected_ = db_.connect(config); }
    // A failed QVERIFY or QCOMPARE returns from the test at once, perhaps with this thread still
    // running, and destroying a joinable std::thread ends the program. The join can itself wait
    // for the gate, so tests declare the Gate after their clients: it is then destroyed first and
    // lets them finish.
    ~Client()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool connected() const { return connected_; }
    // One action at a time: assigning a new thread over one not yet joined would end the program.
    // The action is moved into the thread's own lambda, since the caller's copy may be gone before
    // it runs.
    void start(std::function<void(Database&)> action)
    {
        thread_ = std::thread([this, action = std::move(action)] { outcome_ = outcome_of([&] { action(db_); }); });
    }
    // Needs an earlier start(), as joining a thread that never ran throws. The join is also what
    // makes outcome_ readable here without a lock, because the worker has written it by then.
    QString finish()
    {
        thread_.join();
        return outcome_;
    }

private:
    // Once start() is called, only the action on the client's thread uses this connection.
    Database db_;
    bool connected_ = false;
    std::thread thread_;
    QString outcome_;
};

// An advisory lock held by the fixture's superuser session: a client that asks for it
// waits until the gate opens. Opens by itself when it goes, so no client waits forever.
class Gate {
public:
    // This is a session-level lock: it outlasts the statement that takes it and belongs to the
    // session, so the same connection has to release it. That session can go on querying while the
    // gate is closed. The key has to equal the one hold_row() asks for.
    explicit Gate(Database& admin) : admin_(admin) { admin_.execute(QStringLiteral("SELECT pg_advisory_lock(4711)")); }
    ~Gate() { open(); }
    void open()
    {
        // Tests open the gate themselves and the destructor calls open() again; the flag keeps the
        // second call from unlocking a lock no longer held.
        if (!open_)
            admin_.execute(QStringLiteral("SELECT pg_advisory_unlock(4711)"));
        open_ = true;
    }

private:
    Database& admin_;
    bool open_ = false;
};

// Sessions of this database waiting for the gate (advisory) or for a row.
bool wait_for_waiters(Database& admin, bool at_gate, int count)
{
    // The comparison with 'advisory' gives a boolean that is matched against $1. With false it
    // counts every other heavyweight lock wait, which covers both the first session waiting for a
    // row's holder and later ones queued behind it, although the server names these waits
    // differently. The database name keeps out sessions of other databases.
    const QString sql = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                       " AND wait_event_type = 'Lock' AND (wait_event = 'advisory') = $1");
    // Polls up to 1000 times with 10 ms between, so about ten seconds before giving up. The count
    // has to match exactly; more waiters than expected is no success either.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (scalar(admin, sql, {at_gate}).toInt() == count)
            return true;
        QThread::msleep(10);
    }
    return false;
}

// Runs `first_step` on the ticket's row in a transaction that then waits at the gate,
// so the row stays locked (and the step uncommitted) until the gate opens.
void hold_row(Client& holder, const QString& first_step, std::int64_t ticket_id)
{
    // Both statements share one transaction, so the row lock taken by the first is kept while the
    // second waits. When the gate opens, the second gets its lock and the transaction ends,
    // releasing both. The gate has to be closed beforehand, or nothing would hold the row. The
    // captures are copies because the action outlives this call.
    holder.start([first_step, ticket_id](Database& db) {
        db.execute_in_transaction(
            {{first_step, {ticket_id}}, {QStringLiteral("SELECT pg_advisory_xact_lock(4711)"), {}}});
    });
}

// Builds an action for Client::start(). It captures by value, since it runs on the client's thread
// after this function has returned.
std::function<void(Database&)> sale(std::int64_t ticket_id, std::int64_t buyer)
{
    return [=](Database& db) { db.sell_ticket(ticket_id, buyer, QStringLiteral("карта")); };
}

}  // namespace

// The listing tests only read, so they share one database filled once; each test that writes
// builds its own, which keeps new ids, row counts and audit counts predictable. The race tests
// follow one pattern: close the gate, let a holder lock the row, start the competing clients and
// wait until the server shows each one blocked, then open the gate and compare outcomes. Waiting
// for the server's view, not for a fixed time, is what makes the order of events certain.
class TicketQueriesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, and a failure here stops the others from
    // running. The orphan tickets are added on top of the fixture so that the listing can prove it
    // leaves them out.
    void initTestCase()
    {
        listing_ = std::make_unique<TestDatabase>();
        load_ticket_fixture(listing_->admin());
        add_orphan_tickets(listing_->admin());
        QVERIFY(office_.connect(listing_->office_config()));
    }

    // Qt Test runs listing() once for each row. The ids are those of the shared fixture, and their
    // order is part of the expectation.
    void listing_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("ids");
        // Latest event first, equal times by id; tickets whose references do not resolve never show.
        QTest::newRow("no conditions") << "" << "" << QStringList{"5", "2", "4", "3", "1"};
        // The letters are Cyrillic, so the match depends on case folding beyond ASCII.
        QTest::newRow("title, other letter case") << "ЧАЙКА" << "" << QStringList{"5", "1"};
        QTest::newRow("category, other letter case") << "vip" << "" << QStringList{"4"};
        QTest::newRow("title or category") << "ложа" << "" << QStringList{"5", "4"};
        QTest::newRow("hall names are not searched") << "Большой" << "" << QStringList{};
        QTest::newRow("statuses are not searched") << "продан" << "" << QStringList{};
        // The search text is not trimmed: a single blank finds the entries with a blank inside,
        // such as "Три сестры" for ticket 3.
        QTest::newRow("a blank is kept") << " " << "" << QStringList{"4", "3"};
        QTest::newRow("leading blank kept") << " сестры" << "" << QStringList{"3"};
        // Nothing follows "сестры" in the title, so the kept blank finds no match, whereas the
        // leading blank in the row before does.
        QTest::newRow("trailing blank kept") << "сестры " << "" << QStringList{};
        QTest::newRow("two blanks") << "  " << "" << QStringList{};
        // The text goes into the pattern with its wildcards working, so this gives the same five
        // tickets as no search at all.
        QTest::newRow("% is a wildcard") << "%" << "" << QStringList{"5", "2", "4", "3", "1"};
        QTest::newRow("_ is one character") << "Ч_йка" << "" << QStringList{"5", "1"};
        // The title ends after "Чайка", which leaves no character for the underscore to match.
        QTest::newRow("_ needs a character") << "Чайка_" << "" << QStringList{};
        // The C++ literal is the two characters \%, which look for a real percent sign; only
        // ticket 4 has one.
        QTest::newRow("backslash makes % literal") << "\\%" << "" << QStringList{"4"};
        // A backslash before an ordinary letter stands for that letter, so this is a plain search
        // for "Гамлет".
        QTest::newRow("backslash makes a letter literal") << "\\Гамлет" << "" << QStringList{"2"};
        QTest::newRow("status only") << "" << "доступен" << QStringList{"5", "1"};
        QTest::newRow("status matched exactly") << "" << "продан" << QStringList{"2"};
        QTest::newRow("both conditions") << "ложа" << "доступен" << QStringList{"5"};
        // Ticket 2 is the one for "Гамлет" and it is sold, so asking for available tickets as well
        // leaves nothing: the conditions are joined by AND.
        QTest::newRow("both, none meets both") << "Гамлет" << "доступен" << QStringList{};
    }

    void listing()
    {
        QFETCH(QString, search);
        QFETCH(QString, status);
        QFETCH(QStringList, ids);
        QCOMPARE(ids_of(office_.get_tickets(search, status)), ids);
    }

    void listing_labels_and_values()
    {
        // These two conditions leave ticket 5 alone, as the "both conditions" row of
        // listing_data() shows.
        const Rows rows = office_.get_tickets(QStringLiteral("ложа"), QStringLiteral("доступен"));
        QCOMPARE(rows.size(), std::size_t{1});
        // Compares names and order together, so renaming or moving a column of the query fails
        // here.
        QCOMPARE(rows[0].labels(), (QStringList{"ticket_id", "show_title", "event_datetime", "hall", "row_number",
                                                "seat_number", "category", "price", "status"}));
        QStringList texts;
        for (const Value& value : rows[0].values())
            texts << value_text(value);
        // Fixes the text form of the values too: the time carries seconds and the price two
        // decimals.
        QCOMPARE(texts, (QStringList{"5", "Чайка", "2025-05-04 18:30:00", "Малый", "1", "2", "ложа", "900.00",
                                     "доступен"}));
    }

    void editor_lists()
    {
        QCOMPARE(ids_of(office_.get_shows(), "title"), (QStringList{"100% любви", "Гамлет", "Три сестры", "Чайка"}));
        QCOMPARE(ids_of(office_.get_accounting_list(), "manager_name"), (QStringList{"Иванов", "Петрова"}));
        QCOMPARE(ids_of(office_.get_halls(), "name"), (QStringList{"Большой", "Малый", "Нулевой", "Пустой"}));
        // The seats are not expected in ascending order of id, so the sequence is checked as well
        // as the content.
        QCOMPARE(ids_of(office_.get_seats_by_hall(2), "seat_id"), (QStringList{"6", "5", "4"}));
        // A hall without seats gives an empty list, not an error.
        QCOMPARE(office_.get_seats_by_hall(3).size(), std::size_t{0});
    }

    void deletion_data()
    {
        QTest::addColumn<std::int64_t>("ticket_id");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("remaining");
        QTest::newRow("доступен") << std::int64_t{1} << "ok" << "";
        QTest::newRow("бронь") << std::int64_t{3} << "ok" << "";
        QTest::newRow("возврат") << std::int64_t{4} << "ok" << "";
        QTest::newRow("продан") << std::int64_t{2} << SOLD_REFUSAL << "продан";
        // Deleting a ticket that is not there counts as success. An empty "remaining" means that
        // no row is left.
        QTest::newRow("gone already") << std::int64_t{77} << "ok" << "";
    }

    void deletion()
    {
        QFETCH(std::int64_t, ticket_id);
        QFETCH(QString, outcome);
        QFETCH(QString, remaining);
        // A new database for every row, since a deletion would change what the next row finds.
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Database office;
        QVERIFY(office.connect(db.office_config()));
        QCOMPARE(outcome_of([&] { office.delete_ticket(ticket_id); }), outcome);
        QCOMPARE(scalar(db.admin(), "SELECT status FROM tickets WHERE ticket_id = $1", {ticket_id}), remaining);
    }

    void add_and_update_write_their_columns()
    {
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Database office;
        QVERIFY(office.connect(db.office_config()));
        const QString columns = QStringLiteral(
            "SELECT concat_ws(' ', accounting_id, show_id, seat_id, event_datetime, price, status) FROM tickets"
            " WHERE ticket_id = $1");

        // The order of the fields is cashier, show, seat, time, price, status, as the stored text
        // "2 3 6 ..." below confirms.
        QVERIFY(office.add_ticket(TicketData{2, 3, 6, "2025-07-01 20:15", 1234.5, "бронь"}));
        // The first ticket added after the fixture gets id 101, which the rest of this test relies
        // on.
        QCOMPARE(scalar(db.admin(), columns, {std::int64_t{101}}), "2 3 6 2025-07-01 20:15:00 1234.50 бронь");

        // The cashier of an edit is never written. (A ticket becomes sold only by a sale.)
        QVERIFY(office.update_ticket(101, TicketData{1, 4, 7, "2025-08-02 11:00", 0, "возврат"}, office.get_ticket(101)));
        // Cashier 1 was passed but 2 stays, while show, seat, time, price and status all change; a
        // price of 0 is written like any other.
        QCOMPARE(scalar(db.admin(), columns, {std::int64_t{101}}), "2 4 7 2025-08-02 11:00:00 0.00 возврат");
        QCOMPARE(scalar(db.admin(), "SELECT count(*) FROM sales"), "0");

        // Ticket 555 does not exist, so there is no earlier reading to hand over, and the edit is
        // refused just as if the ticket had been deleted while the form was open.
        QCOMPARE(outcome_of([&] {
                     office.update_ticket(555, TicketData{1, 4, 7, "2025-08-02 11:00", 0, "продан"}, office.get_ticket(555));
                 }),
                 CHANGED_MEANWHILE);
        // Five fixture tickets and the one added: the refused edit has not created a row.
        QCOMPARE(scalar(db.admin(), "SELECT count(*) FROM tickets"), "6");
    }

    // An edit read the ticket when its form opened; another client's write to that row is
    // still uncommitted when the edit is saved. The edit waits for it and then writes only
    // if that write changed nothing the form was filled from.
    void edit_waiting_for_a_competing_write_data()
    {
        QTest::addColumn<QString>("competing_write");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("stored");
        QTest::newRow("sale") << "UPDATE tickets SET status = 'продан' WHERE ticket_id = $1" << CHANGED_MEANWHILE
                              << "продан 500.00";
        // Only the price differs from what the form read, which shows that the check looks at more
        // than the status.
        QTest::newRow("edit") << "UPDATE tickets SET price = 777 WHERE ticket_id = $1" << CHANGED_MEANWHILE
                              << "доступен 777.00";
        QTest::newRow("deletion") << "DELETE FROM tickets WHERE ticket_id = $1" << CHANGED_MEANWHILE << "";
        // FOR UPDATE locks the row without changing it. The edit still has to wait, then finds the
        // ticket as it was read and stores its own 600 and "бронь".
        QTest::newRow("row locked, nothing changed") << "SELECT 1 FROM tickets WHERE ticket_id = $1 FOR UPDATE" << "ok"
                                                     << "бронь 600.00";
    }

    void edit_waiting_for_a_competing_write()
    {
        QFETCH(QString, competing_write);
        QFETCH(QString, outcome);
        QFETCH(QString, stored);
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Client holder(db.admin_config()), editor(db.office_config());
        QVERIFY(holder.connected() && editor.connected());
        Gate gate(db.admin());

        Database office;
        QVERIFY(office.connect(db.office_config()));
        // Stands for the form being opened: the values are read before the competing write begins.
        const std::optional<RowRecord> as_read = office.get_ticket(1);
        QVERIFY(as_read);
        hold_row(holder, competing_write, 1);
        // A holder waiting at the gate has already run its first statement, so the row is surely
        // locked. Without this wait the editor could reach the row first and never meet the
        // competing write.
        QVERIFY(wait_for_waiters(db.admin(), true, 1));
        editor.start([as_read](Database& db) {
            db.update_ticket(1, TicketData{1, 1, 1, "2025-05-01 19:00", 600, "бронь"}, as_read);
        });
        // Proves that the edit is blocked on the row before the gate opens; otherwise it might
        // start after the other write had committed, and no race would be tested.
        QVERIFY(wait_for_waiters(db.admin(), false, 1));
        gate.open();

        QCOMPARE(holder.finish(), "ok");
        QCOMPARE(editor.finish(), outcome);
        QCOMPARE(scalar(db.admin(), "SELECT status || ' ' || price FROM tickets WHERE ticket_id = 1"), stored);
    }

    // A price or an amount paid is a finite number from zero up; NaN (which the server
    // sorts above every number) and the infinities are refused like negative values.
    void money_bounds_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        const std::pair<const char*, const char*> columns[] = {
            {"price", "UPDATE tickets SET price = $1 WHERE ticket_id = 1"},
            {"amount_paid", "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES (1, 1, 'карта', $1)"},
        };
        // Each value is tried on both columns, which makes 14 rows. They are passed as text so
        // that NaN and the infinities reach the server as written.
        const std::pair<const char*, bool> values[] = {
            {"0", true},    {"0.01", true},      {"99999999.99", true}, {"NaN", false},
            {"-0.01", false}, {"Infinity", false}, {"-Infinity", false},
        };
        for (const auto& [column, statement] : columns)
            for (const auto& [value, accepted] : values)
                QTest::addRow("%s %s", column, value)
                    << QString::fromUtf8(statement) << QString::fromLatin1(value) << accepted;
    }

    void money_bounds()
    {
        QFETCH(QString, statement);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        TestDatabase db;
        load_ticket_fixture(db.admin());
        // By the owner: a sales row from a group's login must also pass the sale path.
        const QString outcome = outcome_of([&] { db.admin().execute(statement, {value}); });
        // Only success or refusal is compared, as the wording differs between the two statements;
        // the message is printed if the check fails.
        QVERIFY2((outcome == QLatin1String("ok")) == accepted, qPrintable(outcome));
    }

    void sale_records_ticket_buyer_method_and_price()
    {
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Database office;
        QVERIFY(office.connect(db.office_config()));
        // No price is passed to the sale: the 900.00 expected below is ticket 5's own price.
        QVERIFY(office.sell_ticket(5, 3, QStringLiteral("наличные")));
        QCOMPARE(scalar(db.admin(), "SELECT status FROM tickets WHERE ticket_id = 5"), "продан");
        QCOMPARE(scalar(db.admin(), "SELECT concat_ws(' ', ticket_id, user_id, payment_method, amount_paid) FROM sales"),
                 "5 3 наличные 900.00");
    }

    void sale_refused_or_failed_writes_nothing_data()
    {
        QTest::addColumn<std::int64_t>("ticket_id");
        QTest::addColumn<std::int64_t>("buyer");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("бронь") << std::int64_t{3} << std::int64_t{1} << "карта" << "Билет недоступен (статус: бронь)";
        QTest::newRow("возврат") << std::int64_t{4} << std::int64_t{1} << "карта"
                                 << "Билет недоступен (статус: возврат)";
        QTest::newRow("продан") << std::int64_t{2} << std::int64_t{1} << "карта" << UNAVAILABLE_SOLD;
        QTest::newRow("no such ticket") << std::int64_t{77} << std::int64_t{1} << "карта" << "Билет не найден";
        // The sale row is refused after the status change: the change must go too.
        QTest::newRow("sale row refused: buyer") << std::int64_t{1} << std::int64_t{99} << "карта"
                                                 << "insert or update on table \"sales\" violates foreign key "
                                                    "constraint \"sales_user_id_fkey\"\n"
                                                    "Key (user_id)=(99) is not present in table \"users\".";
        // Only the beginning of the message is given, because the server goes on to describe the
        // failing row.
        QTest::newRow("sale row refused: method") << std::int64_t{1} << std::int64_t{1} << "чек"
                                                  << "new row for relation \"sales\" violates check constraint "
                                                     "\"sales_payment_method_check\"";
    }

    void sale_refused_or_failed_writes_nothing()
    {
        QFETCH(std::int64_t, ticket_id);
        QFETCH(std::int64_t, buyer);
        QFETCH(QString, method);
        QFETCH(QString, outcome);
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Database office;
        QVERIFY(office.connect(db.office_config()));
        // The state includes the size of the audit trail, so a status that was changed and then
        // set back by a second write would still be noticed.
        const QString before = state_of(db.admin(), ticket_id);
        const QString result = outcome_of([&] { office.sell_ticket(ticket_id, buyer, method); });
        QVERIFY2(result.startsWith(outcome), qPrintable(result));
        QCOMPARE(state_of(db.admin(), ticket_id), before);
        // The same connection has to work after the refusal. Had the failed transaction been left
        // open, the server would reject this statement too.
        QCOMPARE(scalar(office, "SELECT 1"), "1");
    }

    void two_sales_at_once_record_one()
    {
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Client holder(db.admin_config()), first(db.office_config()), second(db.office_config());
        QVERIFY(holder.connected() && first.connected() && second.connected());
        Gate gate(db.admin());

        // The holder only locks the row, so both sales queue behind it and the ticket is still
        // available when they arrive.
        hold_row(holder, QStringLiteral("SELECT 1 FROM tickets WHERE ticket_id = $1 FOR UPDATE"), 1);
        QVERIFY(wait_for_waiters(db.admin(), true, 1));
        // Both find the ticket available and reach its row before either has sold it.
        first.start(sale(1, 1));
        // The second sale starts only when the first is seen waiting. This fixes their place in
        // the queue, so buyer 1 is the expected winner.
        QVERIFY(wait_for_waiters(db.admin(), false, 1));
        second.start(sale(1, 2));
        QVERIFY(wait_for_waiters(db.admin(), false, 2));
        gate.open();

        QCOMPARE(holder.finish(), "ok");
        QCOMPARE(first.finish(), "ok");
        // The second sale gets the row after the first has committed and has to judge the status
        // as it is then, not as it was when it began to wait.
        QCOMPARE(second.finish(), UNAVAILABLE_SOLD);
        QCOMPARE(scalar(db.admin(), "SELECT string_agg(concat_ws(' ', ticket_id, user_id, amount_paid), ',') FROM sales"),
                 "1 1 500.00");
    }

    void sale_pays_the_price_stored_when_it_commits()
    {
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Client holder(db.admin_config()), seller(db.office_config());
        QVERIFY(holder.connected() && seller.connected());
        Gate gate(db.admin());

        // The new price is written but not committed when the sale starts, so at that moment other
        // sessions still see 500.00.
        hold_row(holder, QStringLiteral("UPDATE tickets SET price = 999 WHERE ticket_id = $1"), 1);
        QVERIFY(wait_for_waiters(db.admin(), true, 1));
        seller.start(sale(1, 1));
        QVERIFY(wait_for_waiters(db.admin(), false, 1));
        gate.open();

        QCOMPARE(holder.finish(), "ok");
        QCOMPARE(seller.finish(), "ok");
        // A sale that took the price before waiting for the row would record 500.00; 999.00 shows
        // that it uses the value found after the wait.
        QCOMPARE(scalar(db.admin(), "SELECT amount_paid FROM sales"), "999.00");
    }

    void deletion_racing_a_sale_leaves_ticket_and_sale()
    {
        TestDatabase db;
        load_ticket_fixture(db.admin());
        Client holder(db.admin_config()), seller(db.office_config()), deleter(db.office_config());
        QVERIFY(holder.connected() && seller.connected() && deleter.connected());
        Gate gate(db.admin());

        hold_row(holder, QStringLiteral("SELECT 1 FROM tickets WHERE ticket_id = $1 FOR UPDATE"), 1);
        QVERIFY(wait_for_waiters(db.admin(), true, 1));
        // The sale has to be in the queue before the deletion starts, or the deletion might go
        // first and leave nothing to sell.
        seller.start(sale(1, 1));
        QVERIFY(wait_for_waiters(db.admin(), false, 1));
        // The deletion sees the ticket still available, then waits for the sale.
        deleter.start([](Database& office) { office.delete_ticket(1); });
        QVERIFY(wait_for_waiters(db.admin(), false, 2));
        gate.open();

        QCOMPARE(holder.finish(), "ok");
        QCOMPARE(seller.finish(), "ok");
        QCOMPARE(deleter.finish(), SOLD_REFUSAL);
        // Keeps the first two of the three parts of the state and drops the audit count, which
        // this test does not fix.
        QCOMPARE(state_of(db.admin(), 1).section(" | ", 0, 1), "продан 500.00 | 1 sales");
    }

private:
    // Declared before office_, so it is destroyed after it: the client goes before the database it
    // is connected to.
    std::unique_ptr<TestDatabase> listing_;
    Database office_;
};

// These tests need no windows, so they run with a core application and without a display.
QTEST_GUILESS_MAIN(TicketQueriesTest)
#include "test_ticket_queries.moc"
