// How a session ends waits that would otherwise never end (a held lock, a slow
// statement, a stopped server process) and what it refuses to send at all.
#include "tests/tickets/ticket_fixture_test.h"

#include "presentation/message_box.h"
#include "tools/delay_proxy/delay_proxy.h"
#include "workspace/tickets_tab.h"

#include <libpq-fe.h>

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/types.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Short enough that each drill takes a second or two; the margin leaves a loaded
// machine's server time to give its own answer before the client's deadline.
const SessionTimeouts QUICK{300ms, 1500ms, 60s, 3000ms, 1000ms};
// A stopped server process gives no answer at all, however long the client waits.
const SessionTimeouts NO_ANSWER{300ms, 500ms, 60s, 500ms, 500ms};

const SignedInUser CASHIER{2, QStringLiteral("Кузнецов"), QStringLiteral("Глеб"), std::nullopt,
                           QStringLiteral("cashier"), true};

// Reads the first cell of the first row. The query has to return a row whose first column arrives
// as a 64-bit integer: at() throws on an empty result and std::get on another type, and the tests'
// DatabaseError handlers catch neither.
std::int64_t count(Database& db, const QString& sql, const Params& params = {})
{
    return std::get<std::int64_t>(db.execute(sql, params).at(0).at(0));
}

// A session outside the gateway that keeps its transaction open, as a stuck client would.
class HeldTransaction {
public:
    // BEGIN comes first because PostgreSQL accepts LOCK TABLE only inside a transaction block.
    // LOCK TABLE without a mode takes ACCESS EXCLUSIVE, which blocks even a plain SELECT, so the
    // "list" operation waits behind it too.
    HeldTransaction(const ConnectionConfig& config, const char* sql)
    {
        conn_ = open_connection(config);
        for (const char* step : {"BEGIN", sql}) {
            PGresult* r = PQexecParams(conn_, step, 0, nullptr, nullptr, nullptr, nullptr, 0);
            // One failed step keeps ok_ false for good. libpq reports a null result as a fatal
            // error, so that counts as a failure as well.
            ok_ = ok_ && PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
    }
    // No COMMIT is ever sent: closing the connection makes the server roll the transaction back
    // and release its locks. Tests therefore end the lock by ending the object's scope.
    ~HeldTransaction() { PQfinish(conn_); }
    // The object owns conn_; a copy would finish the same connection twice.
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;
    bool ok() const { return ok_; }

private:
    PGconn* conn_;
    bool ok_ = true;
};

// Stops a server process for the life of the guard, or until `resume_after` has passed.
class Paused {
public:
    // The signal goes to a process id on this machine, so the server has to run on the same host
    // under an account the test may signal. Callers check ok() before they rely on the pause.
    explicit Paused(pid_t pid, std::optional<std::chrono::milliseconds> resume_after = std::nullopt)
        : pid_(pid), ok_(::kill(pid, SIGSTOP) == 0)
    {
        if (resume_after)
            resumer_ = std::thread([this, wait = *resume_after] {
                // The thread reads pid_ through this, so the object must outlive it. The
                // destructor joins it, and the deleted copies keep the address fixed.
                std::this_thread::sleep_for(wait);
                ::kill(pid_, SIGCONT);
            });
    }
    // With resume_after set, the destructor waits out the rest of that time before it returns. The
    // last SIGCONT covers a guard without a timer, including when a failed QVERIFY leaves the test
    // early; a process that already runs just continues.
    ~Paused()
    {
        if (resumer_.joinable())
            resumer_.join();
        ::kill(pid_, SIGCONT);
    }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
    bool ok() const { return ok_; }

private:
    pid_t pid_;
    bool ok_;
    std::thread resumer_;
};

// The email is the one parameter, so COUNT_EMAIL can tell afterwards whether a given insert was
// committed.
const QString INSERT_USER = QStringLiteral(
    "INSERT INTO users (last_name, name, mid_name, phone, email, password_hash, role)"
    " VALUES ('Петров', 'Пётр', '', '', $1, 'x', 'buyer')");
const QString COUNT_EMAIL = QStringLiteral("SELECT count(*) FROM users WHERE email = $1");

using Operation = std::function<void(Database&)>;

// Turns the text in a test's data row into a gateway call. An unknown name gives an empty
// function, and calling it throws std::bad_function_call, which no DatabaseError handler takes for
// the expected error.
Operation operation(const QString& name)
{
    if (name == QLatin1String("list"))
        return [](Database& db) { db.get_tickets({}, {}); };
    if (name == QLatin1String("delete"))
        return [](Database& db) { db.delete_ticket(1); };
    if (name == QLatin1String("sale"))
        return [](Database& db) { db.sell_ticket(1, 1, QStringLiteral("карта")); };
    if (name == QLatin1String("slow"))
        return [](Database& db) { db.execute(QStringLiteral("SELECT pg_sleep(10)")); };
    if (name == QLatin1String("insert"))
        return [](Database& db) { db.execute(INSERT_USER, {QStringLiteral("paused@example.org")}); };
    if (name == QLatin1String("insert then slow"))
        return [](Database& db) {
            // The insert succeeds before the sleep begins, so a cancel during the sleep has a
            // change to undo. A count of 0 for this email then shows that the whole transaction
            // was rolled back.
            db.execute_in_transaction({{INSERT_USER, {QStringLiteral("paused@example.org")}},
                                       {QStringLiteral("SELECT pg_sleep(20)"), {}}});
        };
    if (name == QLatin1String("insert in transaction"))
        return [](Database& db) {
            db.execute_in_transaction({{INSERT_USER, {QStringLiteral("paused@example.org")}},
                                       {INSERT_USER, {QStringLiteral("paused2@example.org")}}});
        };
    return {};
}

}  // namespace

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once per row.
// Each test opens a gateway of its own, so closing or blocking that session leaves db_->admin()
// free to look at the result.
class SessionLimitsTest : public TicketFixtureTest {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test row. It takes the place of the fixture's init(), so it
    // has to call that one itself, and first. After setval(..., 100) the next generated user_id is
    // 101.
    void init()
    {
        TicketFixtureTest::init();
        // New accounts come after the fixture's own.
        db_->admin().execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('users', 'user_id'), 100)"));
    }

    void nul_in_a_value_is_refused_before_sending_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("nul_at");
        QTest::newRow("only value") << "execute" << 0;
        QTest::newRow("later value") << "execute" << 1;
        QTest::newRow("first step") << "transaction" << 0;
        QTest::newRow("second step") << "transaction" << 1;
    }

    // A C string ends at its first NUL, so such a text handed to libpq that way would be stored
    // cut short, here as a@b. The gateway has to refuse it before it sends anything, including
    // earlier steps of the same transaction.
    void nul_in_a_value_is_refused_before_sending()
    {
        QFETCH(QString, op);
        QFETCH(int, nul_at);
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        const auto pid = count(office, QStringLiteral("SELECT pg_backend_pid()"));
        // The server stamps a session's every message; an unchanged stamp means nothing reached it.
        const QString last_seen = QStringLiteral("SELECT state_change::text FROM pg_stat_activity WHERE pid = $1");
        // Read through the admin session: asking through office would itself change the stamp
        // being compared.
        const Value seen_before = db_->admin().execute(last_seen, {pid}).at(0).at(0);

        const QString with_nul = QStringLiteral("a@b") + QChar(0) + QStringLiteral("x");
        QString emails[2] = {QStringLiteral("clean@example.org"), QStringLiteral("clean2@example.org")};
        // The other value stays clean. In the "second step" row the first insert is valid on its
        // own, so the row fails if steps are sent one by one before all of them are checked.
        emails[nul_at] = with_nul;
        try {
            if (op == QLatin1String("execute"))
                office.execute(QStringLiteral("INSERT INTO users (last_name, name, mid_name, phone, email,"
                                              " password_hash, role) VALUES ('Петров', $1, '', '', $2, 'x', 'buyer')"),
                               {emails[0], emails[1]});
            else
                office.execute_in_transaction({{INSERT_USER, {emails[0]}}, {INSERT_USER, {emails[1]}}});
            QFAIL("a text with a NUL was sent");
        } catch (const DatabaseError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("U+0000")), qPrintable(e.message()));
        }
        QVERIFY(db_->admin().execute(last_seen, {pid}).at(0).at(0) == seen_before);
        const QString any = QStringLiteral("SELECT count(*) FROM users WHERE email LIKE 'a@b%' OR email LIKE 'clean%'");
        QCOMPARE(count(db_->admin(), any), 0);
        // The session goes on normally.
        QCOMPARE(count(office, QStringLiteral("SELECT 1")), 1);
    }

    void server_ends_a_wait_data()
    {
        QTest::addColumn<bool>("lock_held");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("says");
        const QString busy = QStringLiteral("Данные заняты другим подключением");
        // In the three locked rows the 300 ms lock limit runs out well before the 1500 ms
        // statement limit, so the server names the lock. The last row holds no lock and sleeps for
        // 10 s, so the statement limit ends it.
        QTest::newRow("list behind a table lock") << true << "list" << busy;
        QTest::newRow("deletion behind a table lock") << true << "delete" << busy;
        QTest::newRow("sale behind a table lock") << true << "sale" << busy;
        QTest::newRow("statement too slow") << false << "slow"
                                            << QStringLiteral("Сервер не выполнил запрос за отведённое время");
    }

    void server_ends_a_wait()
    {
        QFETCH(bool, lock_held);
        QFETCH(QString, op);
        QFETCH(QString, says);
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        // The client's own deadline is the statement limit plus the margin, 1500 + 3000 = 4500 ms.
        // Both server limits end before that, so the error comes from the server and the session
        // stays open.
        office.set_timeouts(QUICK);
        {
            // The holder lives in the inner block so that its lock is gone before the counts
            // below. Otherwise the count on tickets would run into the lock limit itself.
            std::unique_ptr<HeldTransaction> holder;
            if (lock_held) {
                holder = std::make_unique<HeldTransaction>(db_->admin_config(), "LOCK TABLE tickets");
                QVERIFY(holder->ok());
            }
            try {
                operation(op)(office);
                QFAIL("the wait did not end in an error");
            } catch (const DatabaseError& e) {
                // PostgreSQL's messages for the two limits, "due to lock timeout" and "due to
                // statement timeout", share the word looked for next; the translated beginning
                // tells the cases apart.
                QVERIFY2(e.message().startsWith(says), qPrintable(e.message()));
                // The server's own words follow the explanation.
                QVERIFY2(e.message().contains(QLatin1String("timeout")), qPrintable(e.message()));
            }
        }
        // Nothing changed, and the same session works again once the lock is gone.
        QCOMPARE(count(office, QStringLiteral("SELECT count(*) FROM tickets WHERE ticket_id = 1 AND status = 'доступен'")),
                 1);
        // Together with the check on ticket 1 this covers both halves of a sale: neither the
        // ticket's status nor a sales row may remain from the call that was ended.
        QCOMPARE(count(office, QStringLiteral("SELECT count(*) FROM sales")), 0);
    }

    void window_reports_a_held_lock_and_keeps_working()
    {
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        office.set_timeouts(QUICK);
        // Built before the lock is taken, so the table is already filled and there is a row count
        // to compare with.
        TicketsTab tab(office, CASHIER);
        const int rows = tab.table->rowCount();
        QVERIFY(rows > 0);
        // The list of shown boxes is shared by the whole program, so it is emptied before each
        // click whose boxes are counted.
        MessageBox::clear_shown();
        {
            HeldTransaction holder(db_->admin_config(), "LOCK TABLE tickets");
            QVERIFY(holder.ok());
            tab.btn_refresh->click();
            // click() runs the handler before it returns, so the box is already recorded. This
            // check also guards front() below, since a failed QCOMPARE leaves the test.
            QCOMPARE(MessageBox::shown().size(), 1u);
            const auto& box = MessageBox::shown().front();
            QCOMPARE(box.kind, MessageBox::Kind::critical);
            QCOMPARE(box.title, QStringLiteral("Ошибка"));
            QVERIFY2(box.text.startsWith(QStringLiteral("Данные заняты")), qPrintable(box.text));
            // A refresh that fails must leave the old rows in place, not an empty table.
            QCOMPARE(tab.table->rowCount(), rows);
        }
        MessageBox::clear_shown();
        tab.btn_refresh->click();
        QVERIFY(MessageBox::shown().empty());
        QCOMPARE(tab.table->rowCount(), rows);
    }

    void stopped_server_process_ends_in_a_closed_session_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("statement") << "insert";
        QTest::newRow("transaction") << "insert in transaction";
        QTest::newRow("query operation") << "list";
    }

    void stopped_server_process_ends_in_a_closed_session()
    {
        QFETCH(QString, op);
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        office.set_timeouts(NO_ANSWER);
        // Asked before the pause, while the process can still answer. The later comparison with a
        // new process id relies on it too.
        const auto pid = static_cast<pid_t>(count(office, QStringLiteral("SELECT pg_backend_pid()")));
        QString first;
        {
            // The kernel still answers for a stopped process, so neither keepalives nor
            // the server's own timeouts notice it: only the client's deadline does.
            Paused paused(pid);
            QVERIFY(paused.ok());
            try {
                operation(op)(office);
                QFAIL("a stopped server process kept the call waiting without end");
            } catch (const DatabaseError& e) {
                first = e.message();
            }
        }
        // The 1 s is NO_ANSWER's statement limit plus its margin, 500 + 500 ms. A call that ended
        // without an exception is caught earlier by QFAIL.
        QVERIFY2(first.startsWith(QStringLiteral("Сервер не ответил за 1 с.")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral("Соединение с базой данных закрыто")), qPrintable(first));
        // COMMIT went out with the statement, and a resumed server process runs it.
        QVERIFY2(first.contains(QStringLiteral("неизвестно, сохранены ли изменения"))
                     && first.contains(QStringLiteral("Обновите список")),
                 qPrintable(first));
        // The cancel got no answer within the 500 ms grace, so the connection is given up. The
        // rows are not counted here, because the resumed process may or may not have stored them.
        QVERIFY(!office.is_connected());
        // The next call runs on a new connection.
        try {
            // A different server process id shows that the gateway opened a new connection by
            // itself, without another connect() from the caller.
            QVERIFY(count(office, QStringLiteral("SELECT pg_backend_pid()")) != pid);
        } catch (const DatabaseError& e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void answer_within_the_margin_is_taken_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("statement") << "insert";
        QTest::newRow("transaction") << "insert in transaction";
    }

    // A server process that answers after its statement timeout would have run out, but
    // before the client's deadline, still gets its answer through.
    void answer_within_the_margin_is_taken()
    {
        QFETCH(QString, op);
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        // The client waits 1000 + 4000 = 5000 ms. The process wakes after 2500 ms, past the 1000
        // ms statement limit but with half of the client's time left.
        office.set_timeouts({300ms, 1000ms, 60s, 4000ms, 500ms});
        const auto pid = static_cast<pid_t>(count(office, QStringLiteral("SELECT pg_backend_pid()")));
        {
            Paused paused(pid, 2500ms);
            QVERIFY(paused.ok());
            try {
                operation(op)(office);
            } catch (const DatabaseError& e) {
                QFAIL(qPrintable(e.message()));
            }
        }
        // Exactly 1 shows that the insert was committed and was not sent a second time after the
        // delay.
        QCOMPARE(count(db_->admin(), COUNT_EMAIL, {QStringLiteral("paused@example.org")}), 1);
    }

    void cancel_answered_in_the_grace_keeps_the_session_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("statement") << "slow";
        QTest::newRow("transaction") << "insert then slow";
    }

    // The server process resumes after the deadline and answers the cancel: nothing was
    // committed, and the session goes on.
    void cancel_answered_in_the_grace_keeps_the_session()
    {
        QFETCH(QString, op);
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        // The deadline falls at 500 + 500 = 1000 ms and the grace lasts until about 4000 ms. The
        // process resumes at 1300 ms, which leaves it about 2700 ms to answer. Both operations
        // sleep far longer than that, so neither can finish first.
        office.set_timeouts({300ms, 500ms, 60s, 500ms, 3000ms});
        const auto pid = static_cast<pid_t>(count(office, QStringLiteral("SELECT pg_backend_pid()")));
        QString message;
        {
            Paused paused(pid, 1300ms);
            QVERIFY(paused.ok());
            try {
                operation(op)(office);
            } catch (const DatabaseError& e) {
                message = e.message();
            }
        }
        // The whole text is compared. If the call ended without an error, message would still be
        // empty and fail here.
        QCOMPARE(message, QStringLiteral("Сервер не ответил за 1 с. Запрос отменён, ничего не изменено. "
                                         "Повторите действие позже."));
        QVERIFY(office.is_connected());
        QCOMPARE(count(office, COUNT_EMAIL, {QStringLiteral("paused@example.org")}), 0);
    }

    // A pooler that takes the cancel request and never answers must not keep the window
    // waiting past the grace time.
    void unanswered_cancel_does_not_hold_the_call()
    {
        DelayProxy::Options options;
        options.target_port = static_cast<std::uint16_t>(TestDatabase::env("THEATRE_TEST_PGPORT").toUInt());
        // The session takes the one forwarded connection. libpq sends a cancel request on a
        // separate connection, which the proxy then holds.
        options.forwarded = 1;
        // Far longer than the roughly 1.5 s the call may take, so the proxy's own limit cannot be
        // what ends the wait.
        options.hold_limit = 30s;
        DelayProxy wedged(options);
        ConnectionConfig config = db_->office_config();
        config.set(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        config.set(QStringLiteral("port"), QString::number(wedged.port()));
        Database office;
        QVERIFY(office.connect(config));
        office.set_timeouts(NO_ANSWER);
        const auto pid = static_cast<pid_t>(count(office, QStringLiteral("SELECT pg_backend_pid()")));
        QString message;
        {
            // Stops the server process behind the proxy, not the proxy, which still has to accept
            // the cancel.
            Paused paused(pid);
            QVERIFY(paused.ok());
            try {
                operation(QStringLiteral("insert"))(office);
            } catch (const DatabaseError& e) {
                message = e.message();
            }
            // The cancel reached the pooler, which still holds it unanswered.
            QCOMPARE(wedged.held(), 1);
            // Zero here means the call returned while the cancel was still being held, so it was
            // the grace time that ended the wait.
            QCOMPARE(wedged.held_past_limit(), 0);
        }
        wedged.release_held();
        QVERIFY2(message.startsWith(QStringLiteral("Сервер не ответил за 1 с.")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("неизвестно")), qPrintable(message));
        QVERIFY(!office.is_connected());
    }

    void administrator_cancel_is_not_called_a_timeout_data()
    {
        QTest::addColumn<QString>("op");
        QTest::newRow("statement") << "slow";
        QTest::newRow("transaction") << "insert then slow";
    }

    // PostgreSQL reports a cancel by request and a statement timeout under the same error code,
    // query_canceled, so the code alone cannot tell them apart. The gateway must not blame the
    // time limit for an administrator's cancel.
    void administrator_cancel_is_not_called_a_timeout()
    {
        QFETCH(QString, op);
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        const auto pid = count(office, QStringLiteral("SELECT pg_backend_pid()"));
        // Needs its own gateway because office is busy in the main thread. The lambda refers to
        // locals of this function, and destroying an unjoined thread ends the program, so no check
        // that can return early may stand between here and join().
        std::thread administrator([&] {
            Database admin;
            admin.connect(db_->admin_config());
            // Waits for the statement to run, then cancels it as pg_cancel_backend does for an administrator.
            for (int i = 0; i < 400; ++i) {
                // An idle session still lists its last query, hence the test for 'active'. In the
                // transaction row the text filter lets the insert pass and waits for the sleep. No
                // row means the sleep has not started; the loop tries for about 400 × 50 ms = 20
                // s.
                const Rows cancelled = admin.execute(
                    QStringLiteral("SELECT pg_cancel_backend(pid) FROM pg_stat_activity"
                                   " WHERE pid = $1 AND state = 'active' AND query LIKE '%pg_sleep%'"),
                    {pid});
                if (!cancelled.empty())
                    return;
                std::this_thread::sleep_for(50ms);
            }
        });
        QString message;
        try {
            operation(op)(office);
        } catch (const DatabaseError& e) {
            message = e.message();
        }
        administrator.join();
        QVERIFY2(message.startsWith(QStringLiteral("Запрос отменён на сервере (администратором или другим "
                                                   "подключением), ничего не изменено.\n")),
                 qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("отведённое время")), qPrintable(message));
        // In the transaction row the insert had already run when the cancel came, so 0 confirms
        // the message's claim that nothing was changed.
        QCOMPARE(count(office, COUNT_EMAIL, {QStringLiteral("paused@example.org")}), 0);
    }
};

// With Qt Widgets included, this macro creates a QApplication, which the TicketsTab test needs.
// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SessionLimitsTest)
#include "test_session_limits.moc"
