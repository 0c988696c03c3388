// Finished seasons moved into the archive schema and back by archive_season.sql and
// restore_season.sql: every ticket and sale keeps its key and values, counts and money add
// up, a refused run moves nothing, and no login of a group can reach the archive.
#include "tests/support/sql_script.h"
#include "tests/support/test_database.h"

#include <QDate>
#include <QtTest>

#include <map>
#include <memory>
#include <optional>

using Login = TestDatabase::Login;

namespace {

// Expects the key as the first column of the row, held as a 64-bit integer; std::get throws for a
// value of another type.
std::int64_t id_of(const RowRecord& row) { return std::get<std::int64_t>(row.at(0)); }

// Takes the first column of the first row, so the query has to give at least one row. The checks
// below build their whole answer as one string in SQL and compare it in one go.
QString text_of(Database& db, const QString& sql, const Params& params = {})
{
    return value_text(db.execute(sql, params).at(0).at(0));
}

// Every ticket and sale, live and archived, with the side it is on; then the counts and
// the money of both sides together.
const QString EVERY_ROW = QStringLiteral(
    "SELECT concat_ws(E'\\n',"
    " (SELECT string_agg(side || ' ' || line, E'\\n' ORDER BY key) FROM"
    "   (SELECT 'live', t::text, t.ticket_id FROM quillon_dz.tickets t"
    "    UNION ALL SELECT 'archive', t::text, t.ticket_id FROM quillon_dz_archive.tickets t) AS x (side, line, key)),"
    " (SELECT string_agg(side || ' ' || line, E'\\n' ORDER BY key) FROM"
    "   (SELECT 'live', s::text, s.sale_id FROM quillon_dz.sales s"
    "    UNION ALL SELECT 'archive', s::text, s.sale_id FROM quillon_dz_archive.sales s) AS x (side, line, key)))");
// Each figure adds both sides, so moving a row between them must leave it as it was. coalesce is
// needed because sum over an empty table is NULL, which would blank the total whenever one side
// has no sales.
const QString TOTALS = QStringLiteral(
    "SELECT format('%s tickets, %s sales, %s paid',"
    " (SELECT count(*) FROM quillon_dz.tickets) + (SELECT count(*) FROM quillon_dz_archive.tickets),"
    " (SELECT count(*) FROM quillon_dz.sales) + (SELECT count(*) FROM quillon_dz_archive.sales),"
    " (SELECT coalesce(sum(amount_paid), 0) FROM quillon_dz.sales)"
    "   + (SELECT coalesce(sum(amount_paid), 0) FROM quillon_dz_archive.sales))");
// Which performances are on which side.
const QString SIDES = QStringLiteral(
    "SELECT concat_ws(' / ',"
    " (SELECT 'live ' || string_agg(DISTINCT event_datetime::date::text, ' ') FROM quillon_dz.tickets),"
    " (SELECT 'archive ' || string_agg(DISTINCT event_datetime::date::text, ' ') FROM quillon_dz_archive.tickets))");

// Lies between the two past performances, 2025-03-01 and 2025-10-01, and the one still to come, so
// archiving before it moves ten tickets and leaves five.
const QString SEASON_END = QStringLiteral("2025-12-01");
// Dates counted from the current day keep the third performance ahead of today whenever the tests
// run; a negative number gives a past day.
QString in_days(int days) { return QDate::currentDate().addDays(days).toString(Qt::ISODate); }

// A hall of five seats; two performances of past seasons and one still to come, with
// sales on each, one ticket sold, returned and sold again.
class SeasonsFixture {
public:
    // The scripts run in order on an empty database, so the tests can count on the keys: tickets 1
    // to 5 are for 2025-03-01, 6 to 10 for 2025-10-01 and 11 to 15 for the performance in 20 days.
    SeasonsFixture()
    {
        // Each list is a script name followed by its variables. The hall and the shows come first
        // because the performances refer to them by name.
        for (const QStringList& script :
             {QStringList{"add_hall.sql", "hall=Зал", "rows=1:партер:3,2:балкон:2"},
              QStringList{"add_shows.sql", "shows=Чайка|Ревизор", "accounting=Кузнецова О. П."},
              QStringList{"add_performances.sql", "show=Чайка", "hall=Зал", "times=2025-03-01 19:00",
                          "prices=партер:1500,балкон:700", "accounting=Кузнецова О. П."},
              QStringList{"add_performances.sql", "show=Ревизор", "hall=Зал", "times=2025-10-01 19:00",
                          "prices=партер:1200,балкон:500", "accounting=Кузнецова О. П."},
              QStringList{"add_performances.sql", "show=Чайка", "hall=Зал", "times=" + in_days(20) + " 19:00",
                          "prices=партер:1800,балкон:900", "accounting=Кузнецова О. П."}}) {
            // A failed script ends the whole test program through qFatal, since every expected
            // count below rests on this data.
            const ProgramOutcome outcome = run(script.first(), script.mid(1));
            if (outcome.status != 0)
                qFatal("%s: %s", qPrintable(script.first()), qPrintable(outcome.output));
        }
        // Has to come before the first sell(), which names this user as the buyer.
        buyer_ = id_of(db_.admin().execute(QStringLiteral(
            "INSERT INTO users (last_name, name, email, password_hash, role)"
            " VALUES ('Покупатель', 'Первый', 'buyer@seasons.example', 'x', 'buyer') RETURNING user_id")).at(0));
        const Rows tickets = db_.admin().execute(QStringLiteral("SELECT ticket_id FROM tickets ORDER BY ticket_id"));
        // Zero-based places in the ordered list: tickets 1 and 2 at 1500 each, ticket 7 at 1200
        // and ticket 12 at 1800.
        for (const std::size_t index : {0, 1, 6, 11})
            sell(id_of(tickets.at(index)));
        // Only the status of ticket 1 is changed, and its first sale stays in the table. After the
        // second sale one ticket has two sales, and both have to move with it.
        db_.admin().execute(QStringLiteral("UPDATE tickets SET status = 'возврат' WHERE ticket_id = $1"),
                            {id_of(tickets.at(0))});
        db_.admin().execute(QStringLiteral("UPDATE tickets SET status = 'доступен' WHERE ticket_id = $1"),
                            {id_of(tickets.at(0))});
        // The fifth sale, again at 1500: March now holds three sales worth 4500, October one worth
        // 1200 and the coming performance one worth 1800.
        sell(id_of(tickets.at(0)));
    }

    TestDatabase& db() { return db_; }
    Database& admin() { return db_.admin(); }

    // A shipped script, as the cluster's superuser unless a login is given.
    ProgramOutcome run(const QString& script, const QStringList& variables,
                       std::optional<Login> login = std::nullopt) const
    {
        // The outcome is handed back unjudged, because some callers expect success and others a
        // refusal.
        return run_sql_script(login ? db_.login_config(*login) : db_.admin_config(), script, variables);
    }

    // A sale as the program makes it, on a cashier's login.
    void sell(std::int64_t ticket_id)
    {
        // A connection of its own for each sale, so that the sale runs with a cashier's rights and
        // not with those of the superuser's connection.
        Database desk;
        if (!desk.connect(db_.login_config(Login::cashier)) || !desk.sell_ticket(ticket_id, buyer_, QStringLiteral("карта")))
            qFatal("the sale of ticket %lld failed", static_cast<long long>(ticket_id));
    }

private:
    TestDatabase db_;
    // Filled in by the constructor before its first sale.
    std::int64_t buyer_ = 0;
};

}  // namespace

// QtTest calls each slot ending in _data to fill a table, then runs the slot of the same name once
// per row. All of them run on one object, which lets the databases kept in its members serve many
// rows. Tests that do change data build a SeasonsFixture of their own.
class SeasonsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void archive_and_restore_keep_every_row()
    {
        // A private database, because this test moves seasons for real and sells a ticket at the
        // end.
        SeasonsFixture fixture;
        Database& admin = fixture.admin();
        // The state before any move, with all rows live; every later step is compared with these
        // two strings.
        const QString rows = text_of(admin, EVERY_ROW);
        const QString totals = text_of(admin, TOTALS);
        // Three performances of five seats give 15 tickets; the sales come to 3 x 1500 + 1200 +
        // 1800 = 7500.
        QCOMPARE(totals, QStringLiteral("15 tickets, 5 sales, 7500.00 paid"));
        const QString future = in_days(20);

        // Each step: the script, its variables, then where the performances are afterwards.
        const struct {
            const char* script;
            QStringList variables;
            QString sides;
        } steps[] = {
            {"archive_season.sql", {"before=" + SEASON_END}, "live " + future + " / archive 2025-03-01 2025-10-01"},
            // Up to today, which is not after today: nothing more is finished.
            {"archive_season.sql", {"before=" + in_days(0)}, "live " + future + " / archive 2025-03-01 2025-10-01"},
            {"restore_season.sql", {"from=2025-09-01", "before=" + SEASON_END}, "live 2025-10-01 " + future + " / archive 2025-03-01"},
            {"restore_season.sql", {}, "live 2025-03-01 2025-10-01 " + future},
            {"archive_season.sql", {"before=" + in_days(30), "allow_future=1"},
             "archive 2025-03-01 2025-10-01 " + future},
            {"restore_season.sql", {"before=" + SEASON_END}, "live 2025-03-01 2025-10-01 / archive " + future},
            {"restore_season.sql", {"from=" + in_days(-1)}, "live 2025-03-01 2025-10-01 " + future},
        };
        // The steps build on one another, so their order matters. The restore without bounds
        // brings back only March because the step before it has already returned October. With
        // allow_future=1 and a limit 30 days ahead, the performance in 20 days moves too and the
        // live side is left empty.
        for (const auto& step : steps) {
            // Names the step in a failure message, as all steps share the same checks.
            const QString label = QString::fromLatin1(step.script) + QLatin1Char(' ') + step.variables.join(QLatin1Char(' '));
            // Each run also leaves two audit rows, one for tickets and one for sales, which are
            // read after the loop. The run up to today moves nothing but is still logged, with 0
            // tickets and an empty first performance.
            const ProgramOutcome outcome = fixture.run(QString::fromLatin1(step.script), step.variables);
            QVERIFY2(outcome.status == 0, qPrintable(label + QStringLiteral(": ") + outcome.output));
            // string_agg over no rows is NULL, which makes the whole piece NULL, and concat_ws
            // skips it with its separator. That is why a side without tickets is missing from the
            // expected text altogether.
            QCOMPARE(text_of(admin, SIDES), step.sides);
            QCOMPARE(text_of(admin, TOTALS), totals);
            // The side is the only thing allowed to differ, so both texts are brought to the same
            // word first. The lines are ordered by key and not by side, so a moved row keeps its
            // place; a changed column or a new key would show as a difference.
            QVERIFY2(text_of(admin, EVERY_ROW).replace(QStringLiteral("archive "), QStringLiteral("live "))
                         == QString(rows).replace(QStringLiteral("archive "), QStringLiteral("live ")),
                     qPrintable(label + QStringLiteral(": a row changed its key or values")));
        }
        // The last step has brought everything back to the live side, so here the texts must match
        // as they are, side included.
        QCOMPARE(text_of(admin, EVERY_ROW), rows);

        // A few rows per run in the audit trail, none per row moved.
        QCOMPARE(text_of(admin, QStringLiteral(
                     "SELECT string_agg(format('%s %s %s %s', operation, table_name, new_row ->> 'rows',"
                     " coalesce(new_row ->> 'amount_paid', new_row ->> 'first_performance')), '; ' ORDER BY log_id)"
                     " FROM audit_log WHERE operation NOT IN ('INSERT', 'UPDATE')")),
                 QStringLiteral("ARCHIVE tickets 10 2025-03-01T19:00:00; ARCHIVE sales 4 5700.00; "
                                "ARCHIVE tickets 0 ; ARCHIVE sales 0 0; "
                                "RESTORE tickets 5 2025-10-01T19:00:00; RESTORE sales 1 1200.00; "
                                "RESTORE tickets 5 2025-03-01T19:00:00; RESTORE sales 3 4500.00; "
                                "ARCHIVE tickets 15 2025-03-01T19:00:00; ARCHIVE sales 5 7500.00; "
                                "RESTORE tickets 10 2025-03-01T19:00:00; RESTORE sales 4 5700.00; "
                                "RESTORE tickets 5 ")
                     + in_days(20) + QStringLiteral("T19:00:00; RESTORE sales 1 1800.00"));

        // The row triggers are back: a sale after the moves is guarded and audited again.
        const std::int64_t restored = id_of(admin.execute(QStringLiteral(
            "SELECT ticket_id FROM tickets WHERE status = 'доступен' AND event_datetime < $1 ORDER BY ticket_id LIMIT 1"),
            {SEASON_END}).at(0));
        // The ticket belongs to a performance of a past season that has been archived and
        // restored, so this also shows that restored tickets can be sold. sell() ends the program
        // if the sale is refused.
        fixture.sell(restored);
        // The filter on the ticket's key leaves out the sales made by the fixture. Exactly one row
        // is expected: none would mean the audit trigger was still off.
        QCOMPARE(text_of(admin, QStringLiteral("SELECT count(*) FROM audit_log WHERE table_name = 'sales'"
                                               " AND operation = 'INSERT' AND (new_row ->> 'ticket_id')::integer = $1"),
                         {restored}),
                 QStringLiteral("1"));
        Database desk;
        QVERIFY(desk.connect(fixture.db().login_config(Login::cashier)));
        // The values are taken from an available ticket at its own price and an existing user, so
        // the refusal is not due to a missing ticket or user.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, desk.execute(QStringLiteral(
            "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
            " SELECT ticket_id, (SELECT min(user_id) FROM users), 'карта', price"
            " FROM tickets WHERE status = 'доступен' LIMIT 1")));
    }

    // What the program lists after the archive is the live season alone.
    void the_program_lists_the_live_season()
    {
        SeasonsFixture fixture;
        QCOMPARE(fixture.run(QStringLiteral("archive_season.sql"), {"before=" + SEASON_END}).status, 0);
        Database desk;
        QVERIFY(desk.connect(fixture.db().login_config(Login::cashier)));
        // Empty filters list every ticket the program sees: the five of the coming performance out
        // of 15.
        QCOMPARE(desk.get_tickets({}, {}).size(), 5u);
        // Only the sale at 1800 remains; the four archived ones must not be listed.
        QCOMPARE(desk.get_sales().size(), 1u);
        // Чайка was also played in March, so its line would show if archived sales were still
        // counted. Ревизор has no live performance left and must give no line.
        const Rows revenue = desk.revenue_by_show();
        QString lines;
        // All rows go into one string, so an extra or missing show fails the comparison and can be
        // read in its message.
        for (const RowRecord& row : revenue)
            lines += value_text(row.at(0)) + QLatin1Char(' ') + value_text(row.at(1)) + QLatin1Char(' ')
                     + value_text(row.at(2)) + QLatin1Char(';');
        QCOMPARE(lines, QStringLiteral("Чайка 1 1800.00;"));
    }

    void refusals_move_nothing_data()
    {
        QTest::addColumn<QStringList>("prepare");  // statements run by the superuser first
        // The script name first, then its variables, as SeasonsFixture::run() takes them apart in
        // the test.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("login");  // -1: the superuser
        QTest::addColumn<QString>("reason");
        // The past seasons moved by hand, as the script would.
        const QStringList archived = {
            "INSERT INTO quillon_dz_archive.tickets SELECT * FROM quillon_dz.tickets WHERE event_datetime < '" + SEASON_END + "'",
            "INSERT INTO quillon_dz_archive.sales SELECT * FROM quillon_dz.sales"
            " WHERE ticket_id IN (SELECT ticket_id FROM quillon_dz_archive.tickets)",
            "DELETE FROM quillon_dz.sales WHERE ticket_id IN (SELECT ticket_id FROM quillon_dz_archive.tickets)",
            "DELETE FROM quillon_dz.tickets WHERE ticket_id IN (SELECT ticket_id FROM quillon_dz_archive.tickets)"};
        // Then a ticket added by hand for an archived seat and time.
        const QStringList seat_taken_again =
            archived + QStringList{"INSERT INTO quillon_dz.tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                                   " SELECT show_id, seat_id, accounting_id, event_datetime, price, 'доступен'"
                                   " FROM quillon_dz_archive.tickets ORDER BY ticket_id LIMIT 1"};
        // These two put the script name in front of the variables, which gives the list the script
        // column expects.
        const auto archive = [](const QStringList& variables) { return QStringList{"archive_season.sql"} + variables; };
        const auto restore = [](const QStringList& variables) { return QStringList{"restore_season.sql"} + variables; };
        QTest::newRow("no date") << QStringList() << archive({}) << -1 << "give the first day to keep";
        // Written in the right form, but February has no 30th: the form alone is not enough.
        QTest::newRow("no such day") << QStringList() << archive({"before=2025-02-30"}) << -1
                                     << "before: \"2025-02-30\" is not a date YYYY-MM-DD";
        QTest::newRow("another form") << QStringList() << archive({"before=01.12.2025"}) << -1
                                      << "before: \"01.12.2025\" is not a date YYYY-MM-DD";
        // The nearest day that is refused; the archive test above shows that today itself is
        // accepted.
        QTest::newRow("tomorrow") << QStringList() << archive({"before=" + in_days(1)}) << -1
                                  << "before: " + in_days(1) + " is after today";
        // The value of allow_future counts, not its mere presence: 0 has to refuse just as leaving
        // it out does.
        QTest::newRow("tomorrow, not allowed")
            << QStringList() << archive({"before=" + in_days(1), "allow_future=0"}) << -1
            << "before: " + in_days(1) + " is after today";
        // Both past performances are in the archive, so the refusal comes from the order of the
        // two days and not from an empty archive.
        QTest::newRow("restore: from after before")
            << archived << restore({"from=2025-11-01", "before=2025-10-01"}) << -1 << "from: 2025-11-01 is not before 2025-10-01";
        QTest::newRow("restore: from not a date") << archived << restore({"from=вчера"}) << -1
                                                  << "from: \"вчера\" is not a date";
        // The fixture makes tickets 1 to 15, so the one added by hand gets key 16. It copies the
        // seat and time of ticket 1, so the clash is over the seat and not the key.
        QTest::newRow("restore: the seat sold again")
            << seat_taken_again << restore({}) << -1
            << "the ticket 1 cannot move: quillon_dz holds ticket 16 for that key or for the same seat at 2025-03-01 19:00";
        // The same clash from the other side: ticket 16 is live and dated before the limit, so the
        // script would move it onto the seat ticket 1 holds. It shares a database with the case
        // above, which must have left ticket 16 in place.
        QTest::newRow("archive: the seat held in the archive")
            << seat_taken_again << archive({"before=" + SEASON_END}) << -1
            << "the ticket 16 cannot move: quillon_dz_archive holds ticket 1 for that key or for the same seat at 2025-03-01 19:00";
        // A new performance at an archived one's time would block that season's restore for ever.
        QTest::newRow("performances at an archived time")
            << archived
            << QStringList{"add_performances.sql", "show=Ревизор", "hall=Зал", "times=2027-05-01 19:00,2025-03-01 19:00",
                           "prices=партер:1000,балкон:500", "accounting=Кузнецова О. П."}
            << -1 << "times: the hall \"Зал\" already has tickets at 2025-03-01 19:00";
        // The archive script gets a database with seasons to move and the restore script one with
        // seasons to bring back, so each would have work to do if the login were let through.
        for (const Login login : {Login::office, Login::cashier, Login::administrator}) {
            const QString who = TestDatabase::login_name(login);
            QTest::newRow(qPrintable("archive as " + who)) << QStringList() << archive({"before=" + SEASON_END})
                                                            << int(login) << "run this as the owner of the schema";
            QTest::newRow(qPrintable("restore as " + who)) << archived << restore({}) << int(login)
                                                            << "run this as the owner of the schema";
        }
    }
    // Takes a picture of the rows and the audit count, runs the script, then demands the expected
    // error and the same picture again. A case that did change something would also spoil the
    // start of later cases with the same preparation.
    void refusals_move_nothing()
    {
        QFETCH(QStringList, prepare);
        QFETCH(QStringList, script);
        QFETCH(int, login);
        QFETCH(QString, reason);
        // A refused run changes nothing (checked below), so cases that start alike share a database.
        std::unique_ptr<SeasonsFixture>& prepared = prepared_[prepare.join(QLatin1Char(';'))];
        if (!prepared) {
            prepared = std::make_unique<SeasonsFixture>();
            // The order within the list matters: the archive's tickets are filled first, because
            // the statements after it choose their rows by them.
            for (const QString& statement : prepare)
                prepared->admin().execute(statement);
        }
        SeasonsFixture& fixture = *prepared;
        // Taken after the preparation, so that rows moved by hand are part of the starting state.
        const QString rows = text_of(fixture.admin(), EVERY_ROW);
        const QString audit = text_of(fixture.admin(), QStringLiteral("SELECT count(*) FROM audit_log"));
        const ProgramOutcome outcome = fixture.run(script.first(), script.mid(1),
                                                   login < 0 ? std::nullopt : std::optional(Login(login)));
        QCOMPARE(outcome.status, 3);  // psql's status for a failed script under ON_ERROR_STOP
        // The prefix ties the reason to the start of an error message from the server, with the
        // two spaces psql prints. The reason may be just the beginning of the message, as for a
        // from that is not a date.
        QVERIFY2(outcome.output.contains(QStringLiteral("ERROR:  ") + reason), qPrintable(outcome.output));
        // For the performances at an archived time this covers more than the clash: the free time
        // 2027-05-01 is listed before the taken one, and its tickets must not stay behind either.
        QCOMPARE(text_of(fixture.admin(), EVERY_ROW), rows);
        QCOMPARE(text_of(fixture.admin(), QStringLiteral("SELECT count(*) FROM audit_log")), audit);
        // A trigger left disabled changes no row and no audit count, so the checks above would
        // miss it. PostgreSQL marks a disabled trigger with 'D' in tgenabled.
        QCOMPARE(text_of(fixture.admin(), QStringLiteral("SELECT count(*) FROM pg_trigger"
                                                         " WHERE tgrelid IN ('quillon_dz.tickets'::regclass, 'quillon_dz.sales'::regclass)"
                                                         "   AND tgenabled = 'D'")),
                 QStringLiteral("0"));
    }

    // The archive holds the live tables' rules, even for the superuser: a row that breaks
    // one could never be restored.
    void the_archive_keeps_the_live_rules_data()
    {
        QTest::addColumn<QString>("statement");
        // The name of the constraint that must appear in the error.
        QTest::addColumn<QString>("rule");
        // Each row of its own key and time (%3), so that one taken does not hide the next.
        const QString ticket = QStringLiteral(
            "INSERT INTO quillon_dz_archive.tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status)"
            " SELECT ticket_id + 1000 * %3, show_id, seat_id, accounting_id,"
            " event_datetime - %3 * interval '1 day', %1, %2 FROM quillon_dz.tickets ORDER BY ticket_id LIMIT 1");
        // min() without grouping gives exactly one row, so one sale is tried, for the lowest
        // archived ticket and under a key far above the real ones.
        const QString sale = QStringLiteral(
            "INSERT INTO quillon_dz_archive.sales (sale_id, ticket_id, user_id, payment_method, amount_paid, sale_datetime)"
            " SELECT 1000 * %3, min(ticket_id), (SELECT min(user_id) FROM quillon_dz.users), %1, %2, now()"
            " FROM quillon_dz_archive.tickets");
        // With March archived the lowest live ticket is 6, so this tries key 1006 on 2025-09-30.
        // Key, seat and time are free, which leaves the price as the reason to refuse.
        QTest::newRow("a ticket at a negative price") << ticket.arg("-1", "'доступен'", "1") << "tickets_price_check";
        // price is passed without quotes and so names the column: the ticket keeps its valid price
        // and only the status is wrong.
        QTest::newRow("a ticket of an unknown status") << ticket.arg("price", "'отложен'", "2") << "tickets_status_check";
        QTest::newRow("a sale of an unknown payment") << sale.arg("'бартер'", "100", "3") << "sales_payment_method_check";
        QTest::newRow("a sale of a negative amount") << sale.arg("'карта'", "-100", "4") << "sales_amount_paid_check";
    }
    void the_archive_keeps_the_live_rules()
    {
        QFETCH(QString, statement);
        QFETCH(QString, rule);
        refused_on_the_archive([&](SeasonsFixture& archived) {
            // The exception is caught by hand because its text is needed, not just its type.
            try {
                archived.admin().execute(statement);
                // Leaves only the lambda; refused_on_the_archive() still compares the rows
                // afterwards.
                QFAIL("the archive took the row");
            } catch (const DatabaseError& error) {
                // A duplicate key or a missing right would raise a DatabaseError as well, so the
                // constraint's name has to be in the message.
                QVERIFY2(QString::fromUtf8(error.what()).contains(rule), error.what());
            }
        });
    }

    // No login of a group reaches the archive, moves sales, or switches off what guards them.
    void group_logins_cannot_move_seasons_data()
    {
        QTest::addColumn<int>("login");
        QTest::addColumn<QString>("statement");
        // Both sides hold tickets and sales when these run, so the statements that copy, update or
        // delete have rows to work on. The update sets a column to itself and must be refused all
        // the same. In PostgreSQL the replica role keeps ordinary triggers from firing, which
        // would get round them without altering a table.
        const QString statements[] = {
            QStringLiteral("SELECT count(*) FROM quillon_dz_archive.tickets"),
            QStringLiteral("INSERT INTO quillon_dz_archive.tickets SELECT * FROM quillon_dz.tickets"),
            QStringLiteral("INSERT INTO quillon_dz_archive.sales SELECT * FROM quillon_dz.sales"),
            QStringLiteral("DELETE FROM quillon_dz_archive.sales"),
            QStringLiteral("DELETE FROM quillon_dz.sales"),
            QStringLiteral("UPDATE quillon_dz.sales SET ticket_id = ticket_id"),
            QStringLiteral("DELETE FROM quillon_dz.tickets WHERE ticket_id IN (SELECT ticket_id FROM quillon_dz.sales)"),
            QStringLiteral("ALTER TABLE quillon_dz.sales DISABLE TRIGGER USER"),
            QStringLiteral("ALTER TABLE quillon_dz.tickets DISABLE TRIGGER tickets_audit"),
            QStringLiteral("SET session_replication_role = replica"),
        };
        // Three logins by ten statements make 30 cases, each named after its login and statement.
        for (const Login login : {Login::office, Login::cashier, Login::administrator})
            for (const QString& statement : statements)
                QTest::newRow(qPrintable(TestDatabase::login_name(login) + ": " + statement)) << int(login) << statement;
    }
    void group_logins_cannot_move_seasons()
    {
        QFETCH(int, login);
        QFETCH(QString, statement);
        refused_on_the_archive([&](SeasonsFixture& archived) {
            Database desk;
            // Checked on its own, so that a login that cannot connect is not taken for a refused
            // statement.
            QVERIFY(desk.connect(archived.db().login_config(Login(login))));
            // This check alone catches an allowed SELECT, ALTER TABLE or SET, since none of them
            // changes a row that the later comparison could see.
            QVERIFY_THROWS_EXCEPTION(DatabaseError, desk.execute(statement));
        });
    }

private:
    // Runs `attempt`, which the database must refuse, on one archived before 2025-06-01:
    // refused attempts change nothing (checked here), so every one of them shares it.
    template <typename Attempt>
    void refused_on_the_archive(Attempt attempt)
    {
        if (!archived_) {
            // Kept in a local until the script has succeeded. QCOMPARE returns from this function
            // on failure, so archived_ stays empty and the next case builds it anew instead of
            // using a half-made one.
            auto archived = std::make_unique<SeasonsFixture>();
            // This limit moves March alone: tickets 1 to 5 with three sales are archived, and ten
            // tickets with two sales stay live.
            QCOMPARE(archived->run(QStringLiteral("archive_season.sql"), {"before=2025-06-01"}).status, 0);
            archived_ = std::move(archived);
        }
        const QString rows = text_of(archived_->admin(), EVERY_ROW);
        // A failed check inside the attempt returns here, so the comparison below runs in any
        // case.
        attempt(*archived_);
        // Covers the tickets and sales of both sides and nothing else; an attempt on another table
        // would need a check of its own.
        QCOMPARE(text_of(archived_->admin(), EVERY_ROW), rows);
    }

    // Keyed by the joined preparation statements. The cases above need three databases: an
    // untouched one under the empty key, one with the past seasons archived, and one with the seat
    // taken again.
    std::map<QString, std::unique_ptr<SeasonsFixture>> prepared_;
    // Empty until the first case that needs it, then shared by the rule cases and the login cases.
    std::unique_ptr<SeasonsFixture> archived_;
};

// Runs the tests without a GUI application. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SeasonsTest)
#include "test_seasons.moc"
