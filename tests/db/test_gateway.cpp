// The gateway's transaction rules, failures and connection handling against a real server.
#include "tests/support/stdout_capture.h"
#include "tests/support/test_database.h"
#include "tools/delay_proxy/delay_proxy.h"

#include <libpq-fe.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Takes the first cell of the first row and requires it to hold a 64-bit integer: std::get throws
// for any other alternative, null included. The tests also read pg_backend_pid() and SELECT 1
// through it, which the server types as int4, so they depend on the gateway delivering every
// integer width as std::int64_t.
std::int64_t count(Database& db, const QString& sql, const Params& params = {})
{
    return std::get<std::int64_t>(db.execute(sql, params).at(0).at(0));
}

// An account differing only by e-mail: the office login may insert these.
const QString INSERT_USER = QStringLiteral(
    "INSERT INTO users (last_name, name, mid_name, phone, email, password_hash, role)"
    " VALUES ('Иванов', 'Иван', '', '', $1, 'x', 'buyer')");
// Gives 1 for an account that was committed and 0 for one whose insert was undone, since an e-mail
// can be taken only once.
const QString COUNT_EMAIL = QStringLiteral("SELECT count(*) FROM users WHERE email = $1");

// What a session's server process is doing, seen from outside: "idle" between calls.
QString backend_state(Database& admin, std::int64_t pid)
{
    // The row exists only while the process lives, so ask about a session that is still connected.
    // PostgreSQL hides the state of other users' sessions from ordinary roles, which is why this
    // goes through the admin connection.
    return value_text(admin.execute(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = $1"), {pid}).at(0).at(0));
}

// The server's own words for a failing statement, as a plain libpq client reads them.
QString plain_error(const ConnectionConfig& config, const QString& sql)
{
    // A connection of its own, apart from the gateway, so that the text owes nothing to the
    // gateway's own error handling.
    PGconn* conn = open_connection(config);
    PGresult* result = PQexec(conn, sql.toUtf8().constData());
    // The primary message carries no "ERROR:" prefix, unlike the complete text of
    // PQresultErrorMessage.
    QString text = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    // The server sends a detail only for some errors, and libpq returns null for an absent field.
    // A duplicate key has one, so the result is then two lines: the refusal, and the key that
    // exists already.
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
        text += QLatin1Char('\n') + QString::fromUtf8(detail);
    // Both fields point into the result's own memory, so they are copied into `text` before it is
    // cleared.
    PQclear(result);
    PQfinish(conn);
    return text;
}

// PgBouncer in transaction pooling with one server connection, in front of one test
// database (on the test cluster, or at `server_port`), as tools/lib.sh sets one up for a box
// office, with `settings` added; stopped when this goes.
class Pooler {
public:
    // Starts the pooler at once. A constructor has no return value, so the outcome is kept for
    // started(), which a test checks before it uses config().
    explicit Pooler(const TestDatabase& db, QString server_port = {}, QStringList settings = {})
        : db_name_(db.name()),
          server_port_(server_port.isEmpty() ? TestDatabase::env("THEATRE_TEST_PGPORT") : std::move(server_port)),
          settings_(std::move(settings))
    {
        config_ = db.office_config();
        config_.set(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        // An empty port tells start() to look for a free one. After the first start the field
        // holds the port in use, and restart() therefore comes back on the same one.
        config_.set(QStringLiteral("port"), QString());
        started_ = start();
    }
    // The body runs before the members are destroyed, so the directory with the pid file is still
    // there when stop() reads it.
    ~Pooler() { stop(); }
    // A copy would stop the same process a second time and share its directory.
    Pooler(const Pooler&) = delete;
    Pooler& operator=(const Pooler&) = delete;

    bool started() const { return started_; }
    // The office login through the pooler.
    const ConnectionConfig& config() const { return config_; }
    // Stopped and started again on the same port: every client connection closed.
    bool restart() { return stop() && start(); }

private:
    // Runs the shell functions of tools/lib.sh in one bash process. Values travel as positional
    // parameters and not inside the script text, so no password or path needs quoting: $1 is the
    // library, $2 the directory, $3 to $6 the server port, database, login and password, $7 the
    // wanted port, and from $8 on the extra settings. The chosen port comes back on standard
    // output.
    bool start()
    {
        // Empty on the first start, the earlier port on a restart.
        const QString port = config_.value(QStringLiteral("port"));
        const QString script = QStringLiteral("source \"$1\" && port=$7 && { [ -n \"$port\" ] || free_port port; } && "
                                              "pgbouncer_start \"$2\" \"$port\" \"$3\" \"$4\" \"$5\" \"$6\" \"${@:8}\" && "
                                              "echo \"$port\"");
        QProcess bash;
        bash.start(QStringLiteral("bash"),
                   QStringList{QStringLiteral("-c"), script, QStringLiteral("pooler"),
                               QStringLiteral(THEATRE_SOURCE_DIR "/tools/lib.sh"), dir_.path(), server_port_, db_name_,
                               TestDatabase::login_name(TestDatabase::Login::office),
                               TestDatabase::env("THEATRE_TEST_OFFICE_PASS"), port}
                       + settings_);
        // Waits up to 60 seconds for the script, not for the pooler, which goes on running after
        // bash has ended.
        bash.waitForFinished(60'000);
        // The whole output is taken as the port, so the shell functions called before the final
        // echo must print nothing on standard output.
        const QString started = QString::fromUtf8(bash.readAllStandardOutput()).trimmed();
        config_.set(QStringLiteral("port"), started);
        // A process that never ran or has not finished still reports a normal exit with code 0.
        // The port is echoed last, after every other step succeeded, so its presence is what tells
        // a completed start from those cases.
        return bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0 && !started.isEmpty();
    }
    // The pid is read before the pooler is told to stop, then polled with kill -0, which sends no
    // signal and only asks whether the process exists. With 100 rounds of 0.1 s it waits about 10
    // seconds. A missing pid file, a failed stop or a process that outlives the wait all end in
    // exit 1, so restart() does not go on to start().
    bool stop()
    {
        // Gone for good before the port is taken again.
        return QProcess::execute(QStringLiteral("bash"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("source \"$1\" && pid=$(cat \"$2/pgbouncer.pid\" 2>/dev/null) && "
                                                 "pgbouncer_stop \"$2\" && for _ in $(seq 1 100); do "
                                                 "kill -0 \"$pid\" 2>/dev/null || exit 0; sleep 0.1; done; exit 1"),
                                  QStringLiteral("pooler"), QStringLiteral(THEATRE_SOURCE_DIR "/tools/lib.sh"), dir_.path()})
               == 0;
    }

    // Given to pgbouncer_start as its directory, and where stop() finds pgbouncer.pid. It stays
    // the same across a restart.
    QTemporaryDir dir_;
    QString db_name_, server_port_;
    QStringList settings_;
    bool started_ = false;
    // Assembled in the constructor body and completed by start(), which writes the port into it. A
    // copy taken by a test stays valid over a restart because the port does not change.
    ConnectionConfig config_;
};

// A client of the pooler's shared server session that is not the program.
class PlainClient {
public:
    explicit PlainClient(const ConnectionConfig& config) : conn_(open_connection(config)) {}
    ~PlainClient() { PQfinish(conn_); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    // Folds every outcome into one string: the first cell of a query, "ok" for a command without
    // rows, or the server's error text. A failed comparison in a test then shows what the server
    // said. A query must return at least one row.
    QString run(const char* sql)
    {
        // Outside a transaction block each PQexec is a transaction of its own, so a pooler in
        // transaction mode may give the server session to another client after every call.
        PGresult* result = PQexec(conn_, sql);
        const QString text = PQresultStatus(result) == PGRES_TUPLES_OK ? QString::fromUtf8(PQgetvalue(result, 0, 0))
                             : PQresultStatus(result) == PGRES_COMMAND_OK ? QStringLiteral("ok")
                                                                          : QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        return text;
    }

private:
    PGconn* conn_;
};

// The settings that the program makes for its own transactions, as a session sees them.
const char* const SESSION_SETTINGS
    = "SELECT concat_ws(' | ', current_setting('search_path'), current_setting('intervalstyle'),"
      " current_setting('extra_float_digits'), current_setting('lock_timeout'), current_setting('statement_timeout'),"
      " current_setting('idle_in_transaction_session_timeout'))";

}  // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the table for its namesake. Most tests share one database and the office_ session,
// and accounts that are committed there stay for the tests that follow, hence the distinct e-mails
// in each. A test that counts accounts broadly, changes a login's defaults or examines a pooled
// session's settings creates its own TestDatabase.
class GatewayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the other slots and runs none of them if it fails, so the tests
    // may take db_ and an open office_ for granted.
    void initTestCase()
    {
        db_ = std::make_unique<TestDatabase>();
        QVERIFY(office_.connect(db_->office_config()));
    }

    void each_statement_commits_at_once()
    {
        // The row is looked for from a second session, which can see it only if it was committed.
        // Reading it back through office_ would prove nothing, as a session sees its own
        // uncommitted rows.
        office_.execute(INSERT_USER, {QStringLiteral("commit@example.org")});
        Database other;
        QVERIFY(other.connect(db_->office_config()));
        QCOMPARE(count(other, COUNT_EMAIL, {QStringLiteral("commit@example.org")}), 1);
        // Reading statements are committed too: no transaction spans two calls.
        const auto first = count(office_, QStringLiteral("SELECT txid_current()"));
        // txid_current() gives the current transaction's number, so two calls inside one
        // transaction would return the same value. A greater second number means that the first
        // transaction had ended.
        const auto second = count(office_, QStringLiteral("SELECT txid_current()"));
        QVERIFY(second > first);
    }

    // A statement's own settings hold in its transaction, win over the gateway's, and are
    // gone for the next call on the same session.
    void statement_settings_hold_for_its_transaction_only()
    {
        const QString shown = QStringLiteral(
            "SELECT current_setting('max_parallel_workers_per_gather') || ' ' || current_setting('lock_timeout')");
        const QString before = value_text(office_.execute(shown).at(0).at(0));
        // The server's default must not already be 0, or the check for "0 3s" could pass without
        // the statement's setting having been applied.
        QVERIFY2(!before.startsWith(QStringLiteral("0 ")), qPrintable(before));
        // The third member lists the settings. With a server default of 2 and the gateway's lock
        // timeout of 10s, the three reads give "2 10s", "0 3s" and again "2 10s".
        const Statement own{shown, {}, {{"max_parallel_workers_per_gather", "0"}, {"lock_timeout", "3s"}}};
        QCOMPARE(value_text(office_.execute(own).at(0).at(0)), QStringLiteral("0 3s"));
        QCOMPARE(value_text(office_.execute(shown).at(0).at(0)), before);
        // The ticket search carries such a setting; the plain list none.
        QVERIFY(!tickets_list(QStringLiteral("Гамлет"), {}).settings.empty());
        QVERIFY(tickets_list({}, {}).settings.empty());
    }

    void no_match_gives_empty_result()
    {
        // A key of -1 matches nothing. Finding no row is an ordinary outcome and not an error: the
        // result is empty and nothing is thrown.
        QVERIFY(office_.execute(QStringLiteral("SELECT * FROM shows WHERE show_id = $1"), {std::int64_t{-1}}).empty());
        // Without RETURNING, an UPDATE or DELETE has no result rows whether or not it matches, so
        // an empty result says nothing about how many rows were changed.
        QVERIFY(office_.execute(QStringLiteral("UPDATE users SET is_active = true WHERE user_id = -1")).empty());
        QVERIFY(office_.execute(QStringLiteral("DELETE FROM tickets WHERE ticket_id = $1"), {std::int64_t{-1}}).empty());
    }

    void failed_statement_is_rolled_back_and_next_one_runs()
    {
        office_.execute(INSERT_USER, {QStringLiteral("twice@example.org")});
        try {
            office_.execute(INSERT_USER, {QStringLiteral("twice@example.org")});
            QFAIL("a duplicate e-mail was accepted");
        } catch (const DatabaseError& e) {
            // The text must let a reader tell what was refused, so it has to name the table, yet
            // come without the severity prefix.
            QVERIFY2(e.message().contains(QStringLiteral("users")), qPrintable(e.message()));
            QVERIFY(!e.message().startsWith(QStringLiteral("ERROR")));
        }
        // Shows two things: the duplicate was not added, and the session left the failed
        // transaction. Inside an aborted transaction the server would refuse this SELECT too.
        QCOMPARE(count(office_, COUNT_EMAIL, {QStringLiteral("twice@example.org")}), 1);
    }

    void failing_step_undoes_the_whole_transaction()
    {
        const QString first = QStringLiteral("first@example.org");
        const QString second = QStringLiteral("second@example.org");
        // The second step repeats the first e-mail, which the server refuses.
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 office_.execute_in_transaction({{INSERT_USER, {first}}, {INSERT_USER, {first}}}));
        // The first step was valid by itself, so 0 means that the failure of the second took it
        // back.
        QCOMPARE(count(office_, COUNT_EMAIL, {first}), 0);
        // The same address is accepted now because nothing of the failed call remains. Each
        // address can occur once at most, so a sum of 2 means that both are there.
        office_.execute_in_transaction({{INSERT_USER, {first}}, {INSERT_USER, {second}}});
        QCOMPARE(count(office_, COUNT_EMAIL, {first}) + count(office_, COUNT_EMAIL, {second}), 2);
    }

    void failed_pipeline_leaves_nothing_open_data()
    {
        // `failing` is the zero-based index of the step that repeats a taken e-mail. In the last
        // row, steps 0 and 1 are valid and step 2 is refused.
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("failing");
        QTest::newRow("single statement") << 1 << 0;
        QTest::newRow("first of two steps") << 2 << 0;
        QTest::newRow("second of two steps") << 2 << 1;
        QTest::newRow("last of three steps") << 3 << 2;
    }

    // All of a call goes out at once, so the steps after a failing one reach the server
    // too: none of them may take effect, and the session must not stay in the failed transaction.
    void failed_pipeline_leaves_nothing_open()
    {
        QFETCH(int, steps);
        QFETCH(int, failing);
        // Each row's own accounts, as the rows share one database.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString taken = tag + QStringLiteral("_taken@example.org");
        // Committed beforehand by the admin, so that the step that repeats it is certain to fail.
        db_->admin().execute(INSERT_USER, {taken});
        Database gateway;
        QVERIFY(gateway.connect(db_->office_config()));
        // Noted while the session is healthy, to look up the same server process from outside
        // after the failure.
        const auto pid = count(gateway, QStringLiteral("SELECT pg_backend_pid()"));
        std::vector<Statement> transaction;
        QStringList emails;
        for (int i = 0; i < steps; ++i) {
            emails << tag + QStringLiteral("_step%1@example.org").arg(i);
            transaction.push_back({INSERT_USER, {i == failing ? taken : emails.back()}});
        }
        // PQexec takes no parameters, so the address is written into the SQL as a literal. This
        // insert breaks the same uniqueness rule and therefore adds nothing, while its text is
        // what the gateway has to report, detail line included.
        const QString expected = plain_error(db_->admin_config(), QString(INSERT_USER).replace(QStringLiteral("$1"),
                                                                                               QLatin1Char('\'') + taken + QLatin1Char('\'')));
        try {
            // A single statement goes through execute(), so both entry points are held to the same
            // rule.
            if (steps == 1)
                gateway.execute(transaction[0].sql, transaction[0].params);
            else
                gateway.execute_in_transaction(transaction);
            QFAIL("a duplicate e-mail was accepted");
        } catch (const DatabaseError& e) {
            QCOMPARE(e.message(), expected);
        }
        // A session left in the failed transaction would show "idle in transaction (aborted)"
        // here.
        QCOMPARE(backend_state(db_->admin(), pid), QStringLiteral("idle"));
        for (const QString& email : emails)
            QCOMPARE(count(db_->admin(), COUNT_EMAIL, {email}), 0);
        // The same session must work straight away, and the first step's address must be free.
        // With one step, first() and last() are the same address, and the added x keeps the two
        // inserts apart. The result holds one count of affected rows for each step.
        QCOMPARE(gateway.execute_in_transaction({{INSERT_USER, {emails.first()}}, {INSERT_USER, {emails.last() + 'x'}}}),
                 (std::vector<std::int64_t>{1, 1}));
    }

    void runs_through_a_transaction_pooler()
    {
        // A database of its own, because the count near the end covers every example.org address.
        TestDatabase db;
        Pooler pooler(db);
        QVERIFY(pooler.started());
        db.admin().execute(INSERT_USER, {QStringLiteral("first@example.org")});
        Database one, two;
        QVERIFY(one.connect(pooler.config()));
        QVERIFY(two.connect(pooler.config()));
        // Equal process numbers confirm that both clients share one server session, which the rest
        // of the test depends on.
        QCOMPARE(count(one, QStringLiteral("SELECT pg_backend_pid()")), count(two, QStringLiteral("SELECT pg_backend_pid()")));
        QCOMPARE(two.execute_in_transaction({{INSERT_USER, {QStringLiteral("second@example.org")}},
                                             {INSERT_USER, {QStringLiteral("third@example.org")}}}),
                 (std::vector<std::int64_t>{1, 1}));
        // A failed transaction must hand the one server session back clean, or the other
        // client would wait for it.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, one.execute_in_transaction({{INSERT_USER, {QStringLiteral("fourth@example.org")}},
                                                                            {INSERT_USER, {QStringLiteral("first@example.org")}}}));
        // New deadlines on one client while the other uses the same server session: the calls
        // after this must still work for both.
        two.set_timeouts({1s, 2s, 3s, 1s, 1s});
        // The three are first, second and third. The fourth was sent in the transaction that
        // failed on the repeated first address.
        QCOMPARE(count(two, QStringLiteral("SELECT count(*) FROM users WHERE email LIKE '%@example.org'")), 3);
        QCOMPARE(count(one, COUNT_EMAIL, {QStringLiteral("fourth@example.org")}), 0);
    }

    // The program's settings hold for its own transactions only: another client of the
    // pooled server session must find the server's defaults.
    void settings_do_not_leak_to_a_pooled_session()
    {
        TestDatabase db;
        Pooler pooler(db);
        QVERIFY(pooler.started());
        PlainClient other(pooler.config());
        Database gateway;
        QVERIFY(gateway.connect(pooler.config()));
        // Clears whatever the shared session may hold, so that the next read gives the defaults
        // and not settings that were made earlier.
        QCOMPARE(other.run("RESET ALL"), QStringLiteral("ok"));
        const QString defaults = other.run(SESSION_SETTINGS);
        // Read inside the gateway's own transaction, where its search path, formats and deadlines
        // of 10s, 30s and 1min apply.
        QCOMPARE(value_text(gateway.execute(QString::fromLatin1(SESSION_SETTINGS)).at(0).at(0)),
                 QStringLiteral("quillon_dz,public | postgres | 1 | 10s | 30s | 1min"));
        // The pool has a single server session, so this client now gets the one that the gateway
        // has just used. Settings made for the session instead of the transaction would show up
        // here.
        QCOMPARE(other.run(SESSION_SETTINGS), defaults);
        // A timeout of 0 means no limit. The defaults thus differ from the gateway's deadlines,
        // without which the comparison above could not tell a leak from a match.
        QVERIFY2(defaults.endsWith(QStringLiteral("| 0 | 0 | 0")), qPrintable(defaults));
    }

    // Defaults that a login gives itself (ALTER ROLE … SET), or that an earlier client of a
    // pooled server session left there (SET), stop none of the program's writes, and its
    // transactions keep the read committed isolation that its statements are written for.
    void own_defaults_do_not_change_the_transactions_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("for_the_role");
        // Two ways of setting a default times two settings make four rows. The setting is written
        // as "name = value" with single blanks, which the test relies on when it takes the text
        // apart.
        for (const bool role : {true, false}) {
            const char* how = role ? "role" : "session";
            QTest::addRow("%s: read only", how) << "default_transaction_read_only = on" << role;
            QTest::addRow("%s: serializable", how) << "default_transaction_isolation = serializable" << role;
        }
    }
    void own_defaults_do_not_change_the_transactions()
    {
        QFETCH(QString, setting);
        QFETCH(bool, for_the_role);
        TestDatabase db;
        Database login;
        QVERIFY(login.connect(db.office_config()));
        if (for_the_role) {
            // Limited to this test's database, so the same login keeps its usual defaults in the
            // others. A role's defaults are read when a session begins, hence the second
            // connect().
            login.execute(QStringLiteral("ALTER ROLE CURRENT_USER IN DATABASE \"%1\" SET %2").arg(db.name(), setting));
            QVERIFY(login.connect(db.office_config()));
        } else {
            // An ordinary SET lasts for the session only if its transaction commits, which
            // execute() does for every statement.
            login.execute(QStringLiteral("SET %1").arg(setting));
        }
        // Splits at blanks: "default_transaction_isolation = serializable" gives the name as part
        // 0 and "serializable" from part 2 on.
        const QString name = setting.section(QLatin1Char(' '), 0, 0);
        // Confirms that the unwelcome default is really in force. Otherwise the checks below would
        // pass without anything to withstand.
        QCOMPARE(value_text(login.execute(QStringLiteral("SELECT current_setting($1)"), {name}).at(0).at(0)),
                 setting.section(QLatin1Char(' '), 2));
        // These two settings describe the running transaction and not the session's defaults, so
        // they show what the gateway chose for it.
        QCOMPARE(value_text(login.execute(QStringLiteral("SELECT current_setting('transaction_read_only') || ' '"
                                                         " || current_setting('transaction_isolation')")).at(0).at(0)),
                 QStringLiteral("off read committed"));
        // One write through each entry point, as both have to override the default. The count is
        // then taken from the admin's session, which sees committed rows only.
        login.execute(INSERT_USER, {QStringLiteral("alone@example.org")});
        login.execute_in_transaction({{INSERT_USER, {QStringLiteral("together@example.org")}}});
        QCOMPARE(count(db.admin(), QStringLiteral("SELECT count(*) FROM users WHERE email IN ('alone@example.org', 'together@example.org')")), 2);
    }

    // Through PgBouncer as the guide sets it up, what one client sets for its session is
    // gone for the next client of that server session: the server's defaults hold again.
    void pooled_session_keeps_no_client_setting()
    {
        TestDatabase db;
        Pooler pooler(db);
        QVERIFY(pooler.started());
        const char* const settings = "SELECT concat_ws(' | ', current_setting('default_transaction_read_only'),"
                                     " current_setting('synchronous_commit'), current_setting('TimeZone'))";
        // The temporary client disconnects at the end of this statement, before anyone changes a
        // setting.
        const QString defaults = PlainClient(pooler.config()).run(settings);
        {
            PlainClient first(pooler.config());
            // All three values differ from the server's usual defaults, so any of them reaching
            // the next client would alter the compared text.
            for (const char* sql : {"SET default_transaction_read_only = on", "SET synchronous_commit = off",
                                    "SET timezone = 'Pacific/Kiritimati'"})
                QCOMPARE(first.run(sql), QStringLiteral("ok"));
            // At least one SET must have had an effect for its own client, or finding the defaults
            // afterwards would mean nothing. PgBouncer itself keeps track of TimeZone for each
            // client and applies it again.
            QVERIFY(first.run(settings) != defaults);
            // Still connected: the pool's one server session serves the next client meanwhile.
            QCOMPARE(PlainClient(pooler.config()).run(settings), defaults);
        }
        // The same once the first client has disconnected.
        QCOMPARE(PlainClient(pooler.config()).run(settings), defaults);
    }

    void values_read_pass_back_unchanged()
    {
        db_->admin().execute(QStringLiteral(
            "CREATE TABLE public.roundtrip (b boolean, i bigint, n numeric, f float8, t text, d date,"
            " ts timestamp, tz timestamptz, iv interval)"));
        // The table belongs to the admin, so the office login needs these rights to use it. It
        // finds the table without a schema name because public is on the search path.
        db_->admin().execute(QStringLiteral("GRANT SELECT, INSERT ON public.roundtrip TO ticket_office"));
        // Values that a careless conversion would damage: an integer beyond the exact range of a
        // double, a numeric with trailing zeros, 0.1 + 0.2, which needs 17 digits
        // (0.30000000000000004), quotes and a line break, a date BC, and microseconds. The cast
        // binds tighter than the minus sign, so the bigint is one above the minimum:
        // 9223372036854775808 would overflow before being negated.
        const QString originals = QStringLiteral(
            "SELECT true AS b, -9223372036854775807::bigint AS i, 12345678901234567890.000000000100::numeric AS n,"
            " 0.1::float8 + 0.2::float8 AS f, E'it''s; \"quoted\"\\n' AS t, '0044-03-15 BC'::date AS d,"
            " '2024-03-05 07:08:09.000001'::timestamp AS ts, '2024-03-05 16:00:00.5+00'::timestamptz AS tz,"
            " '1 day 02:00:00'::interval AS iv");
        // The final false makes this hold for the session, beyond this one transaction, so the
        // later calls on office_ run with it too. An offset of 5:30 turns 16:00:00.5+00 into
        // 21:30:00.5+05:30, and the value must still name the same instant when it is sent back.
        office_.execute(QStringLiteral("SELECT set_config('timezone', 'Asia/Kolkata', false)"));
        const RowRecord row = office_.execute(originals).at(0);
        // The values go back exactly as they were read, with no conversion in the test.
        Params params(row.values().begin(), row.values().end());
        office_.execute(QStringLiteral("INSERT INTO roundtrip VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"), params);
        // The numeric is compared as text, since 1.10 = 1.1 is true for numbers and lost trailing
        // zeros would go unnoticed. A single changed column leaves the join without a match, and
        // the size would be 0.
        const Rows same = office_.execute(
            QStringLiteral("SELECT o.* FROM (%1) o JOIN roundtrip r ON (r.b, r.i, r.n::text, r.f, r.t, r.d, r.ts, r.tz,"
                           " r.iv) IS NOT DISTINCT FROM (o.b, o.i, o.n::text, o.f, o.t, o.d, o.ts, o.tz, o.iv)")
                .arg(originals));
        QCOMPARE(same.size(), 1u);
        // Null passes as null, not as empty text.
        office_.execute(QStringLiteral("INSERT INTO roundtrip (t) VALUES ($1)"), {Value{}});
        // The first row has a text, so only the second one counts. An empty string is not null in
        // PostgreSQL and would give 0.
        QCOMPARE(count(office_, QStringLiteral("SELECT count(*) FROM roundtrip WHERE t IS NULL")), 1);
    }

    void wrong_password_gives_one_stdout_line()
    {
        Database gateway;
        ConnectionConfig config = db_->office_config();
        // Changes a copy, so the configuration of the shared database stays as it was.
        config.set(QStringLiteral("password"), QStringLiteral("wrong"));
        StdoutCapture out;
        QVERIFY(!gateway.connect(config));
        const QString text = out.text();
        QVERIFY2(text.startsWith(QStringLiteral("DB connect error: ")), qPrintable(text));
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        // libpq's text may span several lines, yet what is printed has to be a single line, with
        // its only line break at the end.
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
        QVERIFY(!gateway.is_connected());
        // Disconnecting without a connection must do nothing, and a call afterwards must throw.
        gateway.disconnect();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, gateway.execute(QStringLiteral("SELECT 1")));
    }

    void silent_server_times_out()
    {
        // A listener that accepts the TCP connection but never says a word.
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind().
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The kernel completes the TCP handshake for connections in the backlog, so no accept() is
        // needed. The client gets connected and then waits for an answer that never comes.
        QCOMPARE(listen(listener, 4), 0);
        socklen_t len = sizeof addr;
        // Overwrites the address with the one actually bound, which is the only way to learn the
        // chosen port.
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        ConnectionConfig config = db_->office_config();
        config.set(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        config.set(QStringLiteral("port"), QString::number(ntohs(addr.sin_port)));
        Database gateway;
        StdoutCapture out;
        const bool connected = gateway.connect(config);
        const QString text = out.text();
        // Closed before the checks, because a failing QVERIFY returns from the function at once.
        close(listener);
        QVERIFY(!connected);
        QVERIFY2(text.startsWith(QStringLiteral("DB connect error: ")) && text.contains(QStringLiteral("timeout")),
                 qPrintable(text));
    }

    void session_ended_between_calls_is_opened_again_data()
    {
        QTest::addColumn<bool>("through_pooler");
        QTest::newRow("server process terminated") << false;
        QTest::newRow("pooler restarted, closing its clients") << true;
    }

    // The next call connects again and runs with the session's settings, the gateway's own
    // deadlines included; a disconnect still means no connection.
    void session_ended_between_calls_is_opened_again()
    {
        QFETCH(bool, through_pooler);
        // The flag is formatted as a number, giving reconnected0 and reconnected1: both rows write
        // to the same database, where an address can be used only once.
        const QString email = QStringLiteral("reconnected%1@example.org").arg(through_pooler);
        // Declared before the gateway, so it is destroyed after it and the pooler outlives its
        // client.
        std::unique_ptr<Pooler> pooler;
        ConnectionConfig config = db_->office_config();
        if (through_pooler) {
            pooler = std::make_unique<Pooler>(*db_);
            QVERIFY(pooler->started());
            config = pooler->config();
        }
        Database gateway;
        QVERIFY(gateway.connect(config));
        // The first three are the lock, statement and idle-in-transaction timeouts, as the
        // expected text below shows. They differ from the gateway's defaults, so after the
        // reconnection it is visible whether the chosen values were carried over.
        gateway.set_timeouts({1200ms, 3400ms, 56s, 1s, 1s});
        const QString settings = QStringLiteral("quillon_dz,public | postgres | 1 | 1200ms | 3400ms | 56s");
        QCOMPARE(value_text(gateway.execute(QString::fromLatin1(SESSION_SETTINGS)).at(0).at(0)), settings);
        const auto pid = count(gateway, QStringLiteral("SELECT pg_backend_pid()"));
        if (through_pooler) {
            QVERIFY(pooler->restart());
        } else {
            // pg_terminate_backend() only sends a signal and returns before the process has ended,
            // so the next line polls until the session has left pg_stat_activity.
            db_->admin().execute(QStringLiteral("SELECT pg_terminate_backend($1)"), {pid});
            QTRY_COMPARE(count(db_->admin(), QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = $1"), {pid}), 0);
        }
        try {
            // The first call after the loss. It has to reconnect without reporting an error and
            // apply the deadlines set before, with no new set_timeouts() from the caller.
            QCOMPARE(value_text(gateway.execute(QString::fromLatin1(SESSION_SETTINGS)).at(0).at(0)), settings);
            gateway.execute(INSERT_USER, {email});
        } catch (const DatabaseError& error) {
            QFAIL(qPrintable(error.message()));
        }
        // A different process number proves that this is a new session and that the old one did
        // not survive.
        if (!through_pooler)
            QVERIFY(count(gateway, QStringLiteral("SELECT pg_backend_pid()")) != pid);
        QCOMPARE(count(db_->admin(), COUNT_EMAIL, {email}), 1);
        // Twice, as the second one must do nothing. The call that follows must throw and not
        // reconnect: only a lost connection is opened again, not one that was closed on purpose.
        gateway.disconnect();
        gateway.disconnect();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, gateway.execute(QStringLiteral("SELECT 1")));
        QVERIFY(!gateway.is_connected());
    }

    void call_while_the_server_is_away_fails_until_it_is_back_data()
    {
        QTest::addColumn<bool>("through_pooler");
        QTest::newRow("straight to the server") << false;
        QTest::newRow("through a pooler") << true;
    }

    // A stand-in for the server's address that closes its connections and stops listening,
    // then listens again: each call meanwhile fails (with libpq's words for the refused
    // connection, straight), and the same gateway works once the server is back.
    void call_while_the_server_is_away_fails_until_it_is_back()
    {
        QFETCH(bool, through_pooler);
        DelayProxy::Options options;
        // The proxy passes connections on to the real test server, so "the server" can go away
        // here without the cluster being stopped.
        options.target_port = static_cast<std::uint16_t>(TestDatabase::env("THEATRE_TEST_PGPORT").toUInt());
        auto server = std::make_unique<DelayProxy>(options);
        // Keeps the port that the first proxy was given, so that its successor listens at the
        // address the gateway and the pooler already know.
        options.listen_port = server->port();
        std::unique_ptr<Pooler> pooler;
        ConnectionConfig config = db_->office_config();
        config.set(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        config.set(QStringLiteral("port"), QString::number(server->port()));
        if (through_pooler) {
            // Quick to give up on a server that is away, and to try it again.
            pooler = std::make_unique<Pooler>(*db_, QString::number(server->port()),
                                              QStringList{QStringLiteral("server_login_retry=1"),
                                                          QStringLiteral("server_connect_timeout=1"),
                                                          QStringLiteral("query_wait_timeout=3")});
            QVERIFY(pooler->started());
            config = pooler->config();
        }
        Database gateway;
        QVERIFY(gateway.connect(config));
        // Makes sure that the route works before it is cut, so the failures below come from the
        // cut alone.
        QCOMPARE(count(gateway, QStringLiteral("SELECT 1")), 1);
        server.reset();

        // Twice, because the situations differ: the first call finds its connection lost, the
        // second starts from a failed attempt. Neither may succeed or end in anything other than
        // DatabaseError.
        for (int call = 0; call < 2; ++call) {
            QString message;
            try {
                gateway.execute(QStringLiteral("SELECT 1"));
                QFAIL("a call succeeded while the server was away");
            } catch (const DatabaseError& error) {
                message = error.message();
            }
            // Straight to the closed port, a plain libpq client meets the same refusal, so the
            // texts can be compared word for word. Through the pooler the client's own connection
            // may succeed and the wording is the pooler's, so only a non-empty message is
            // required.
            if (!through_pooler) {
                PGconn* plain = open_connection(config);
                QCOMPARE(message, QString::fromUtf8(PQerrorMessage(plain)).trimmed());
                PQfinish(plain);
            }
            QVERIFY2(!message.isEmpty(), qPrintable(message));
        }
        server = std::make_unique<DelayProxy>(options);
        // Through the pooler, once it tries its server again.
        const auto back = [&gateway] {
            // An exception becomes false, so that the polling below tries again instead of ending
            // the test.
            try {
                return count(gateway, QStringLiteral("SELECT 1")) == 1;
            } catch (const DatabaseError&) {
                return false;
            }
        };
        // Repeats the call for up to 15 seconds. The gateway is the same object as before and
        // connect() is not called again.
        QTRY_VERIFY_WITH_TIMEOUT(back(), 15000);
    }

    void environment_settings_data()
    {
        // The expected values of refused rows are left empty, as they are never compared.
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("dbname");
        QTest::addColumn<bool>("refused");
        QTest::newRow("defaults") << QStringList{} << "localhost" << "5432" << "dbwork" << false;
        QTest::newRow("all set") << QStringList{"DB_HOST=db.local", "DB_PORT=6543", "DB_NAME=theatre"} << "db.local"
                                 << "6543" << "theatre" << false;
        // A variable that is set but empty differs from one that is absent: host and name keep the
        // empty text, while an empty port is refused.
        QTest::newRow("empty host kept") << QStringList{"DB_HOST="} << "" << "5432" << "dbwork" << false;
        QTest::newRow("empty name kept") << QStringList{"DB_NAME="} << "localhost" << "5432" << "" << false;
        QTest::newRow("port with blanks") << QStringList{"DB_PORT= 5433 "} << "localhost" << "5433" << "dbwork"
                                          << false;
        QTest::newRow("port not a number") << QStringList{"DB_PORT=abc"} << "" << "" << "" << true;
        QTest::newRow("port empty") << QStringList{"DB_PORT="} << "" << "" << "" << true;
        QTest::newRow("port fraction") << QStringList{"DB_PORT=5432.5"} << "" << "" << "" << true;
        QTest::newRow("port out of range") << QStringList{"DB_PORT=70000"} << "" << "" << "" << true;
        QTest::newRow("port zero") << QStringList{"DB_PORT=0"} << "" << "" << "" << true;
        QTest::newRow("lowest port") << QStringList{"DB_PORT=1"} << "localhost" << "1" << "dbwork" << false;
        QTest::newRow("highest port") << QStringList{"DB_PORT=65535"} << "localhost" << "65535" << "dbwork" << false;
        QTest::newRow("port one past the highest") << QStringList{"DB_PORT=65536"} << "" << "" << "" << true;
    }

    void environment_settings()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, dbname);
        QFETCH(bool, refused);
        // Starts out empty and not as a copy of the process's environment, so DB_ variables set
        // where the tests run have no influence.
        QProcessEnvironment environment;
        // Splits at the first equals sign: "DB_HOST=" gives the name DB_HOST and an empty value,
        // which is still inserted.
        for (const QString& pair : env)
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        try {
            const ConnectionConfig config = config_from_environment(environment);
            // Reached only if nothing was thrown, which is wrong for a refused row.
            QVERIFY(!refused);
            QCOMPARE(config.value(QStringLiteral("host")), host);
            // An empty text from value() would not show that the key is there, so the "empty host
            // kept" row needs this check as well.
            QVERIFY(config.contains(QStringLiteral("host")));
            QCOMPARE(config.value(QStringLiteral("port")), port);
            QCOMPARE(config.value(QStringLiteral("dbname")), dbname);
            QCOMPARE(config.value(QStringLiteral("connect_timeout")), QStringLiteral("5"));
            QCOMPARE(config.value(QStringLiteral("options")), QStringLiteral("-c search_path=quillon_dz,public"));
        } catch (const ConfigError& e) {
            // An error is right only for the refused rows, and its text must name the variable to
            // correct.
            QVERIFY2(refused, qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("DB_PORT")));
        }
    }

    void settings_carried_by_options_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("settings");
        QTest::newRow("the program's") << "-c search_path=quillon_dz,public" << QStringList{"search_path=quillon_dz,public"};
        // The value may follow -c without a blank, and the long form writes dashes where the
        // setting's name has underscores: --statement-timeout=5s becomes statement_timeout=5s. Two
        // blanks in a row separate just like one.
        QTest::newRow("joined and long forms") << "-csearch_path=a  --statement-timeout=5s"
                                               << QStringList{"search_path=a", "statement_timeout=5s"};
        // After C++ unescaping, the text holds a backslash before the blank, which keeps "Касса 1"
        // one word, and two backslashes between a and b, which stand for one.
        QTest::newRow("escaped blank") << "-c application_name=Касса\\ 1 -c x.y=a\\\\b"
                                       << QStringList{"application_name=Касса 1", "x.y=a\\b"};
        // A switch other than these is skipped along with its argument, and a final -c with
        // nothing after it adds no setting.
        QTest::newRow("other switches and words") << "-B 10 -c work_mem=64MB -c" << QStringList{"work_mem=64MB"};
        QTest::newRow("empty value") << "-c search_path=" << QStringList{"search_path="};
        QTest::newRow("none") << "" << QStringList{};
    }

    void settings_carried_by_options()
    {
        QFETCH(QString, options);
        QFETCH(QStringList, settings);
        QStringList found;
        // Collected in the order found, so the comparison also covers the order of the settings.
        for (const auto& [name, value] : option_settings(options))
            found << name + QLatin1Char('=') + value;
        QCOMPARE(found, settings);
    }

private:
    std::unique_ptr<TestDatabase> db_;
    // Declared after db_ and therefore destroyed first: the connection is closed before the
    // database object goes away.
    Database office_;
};

// Provides a main() with a QCoreApplication, so the tests need no display. The moc file must be
// included here because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(GatewayTest)
#include "test_gateway.moc"
