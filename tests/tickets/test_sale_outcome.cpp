// What the cashier is told when a sale's server goes at each moment of the sale: killed
// before the sale goes out (the gateway connects again and sells), while its statement runs and
// while its commit waits for a synchronous standby (either may have been recorded); and
// when the client's own deadline cancels that wait, which leaves the sale recorded on the
// primary alone. Against a server of its own (with_own_server.sh) that the cases crash and
// reconfigure; each crash costs the server's restart, about a second.
#include "tests/tickets/ticket_fixture_test.h"

#include "presentation/message_box.h"
#include "workspace/sell_dialog.h"
#include "workspace/tickets_tab.h"

#include <libpq-fe.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString SALE_OUTCOME_UNKNOWN = QStringLiteral(
    "Неизвестно, записана ли продажа: она уже была отправлена на сервер, когда связь с ним прервалась или он "
    "не подтвердил запись. Нажмите «🔄 Обновить» и посмотрите статус билета: «продан» — продажа записана, "
    "не продавайте покупателю другое место; «доступен» — продажа не записана, её можно провести снова. "
    "Если список не обновляется, перезапустите программу и посмотрите снова.");
const QString COPY_UNCONFIRMED = QStringLiteral(
    "Изменение записано на основном сервере, но резервный сервер не подтвердил, что получил его копию: если "
    "работа перейдёт на резервный сервер, изменение может пропасть. Обновите список и проверьте результат; "
    "сообщите администратору базы данных.");

const SignedInUser CASHIER{2, QStringLiteral("Кузнецов"), QStringLiteral("Глеб"), std::nullopt,
                           QStringLiteral("cashier"), true};

// One statement on a connection of its own, outside the gateway; the first value, or the
// error text prefixed with "ERROR: ".
QString run_raw(const ConnectionConfig& config, const QString& sql)
{
    PGconn* conn = open_connection(config);
    QString answer;
    if (PQstatus(conn) != CONNECTION_OK) {
        answer = QStringLiteral("ERROR: ") + QString::fromUtf8(PQerrorMessage(conn));
    } else {
        PGresult* result = PQexec(conn, sql.toUtf8().constData());
        const auto status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
            answer = QString::fromUtf8(PQgetvalue(result, 0, 0));
        else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            answer = QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
    }
    PQfinish(conn);
    return answer;
}

// Until the server takes connections again after a crash (it restarts by itself).
bool server_back(const ConnectionConfig& config)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (run_raw(config, QStringLiteral("SELECT 1")) == QLatin1String("1"))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Sends a server process `signal` once it waits on `wait_event`: SIGKILL as a crash
// would, SIGTERM as a fast shutdown (or a demotion by the failover manager) does. Gives
// up after 15 s.
class KillWhenWaiting {
public:
    KillWhenWaiting(ConnectionConfig config, qlonglong pid, QString wait_event, int signal)
        : thread_([this, config = std::move(config), pid, wait_event = std::move(wait_event), signal] {
              const QString sql = QStringLiteral("SELECT wait_event FROM pg_stat_activity WHERE pid = %1").arg(pid);
              for (int attempt = 0; attempt < 750 && !killed_; ++attempt) {
                  if (run_raw(config, sql) == wait_event)
                      killed_ = ::kill(static_cast<pid_t>(pid), signal) == 0;
                  else
                      std::this_thread::sleep_for(20ms);
              }
          })
    {
    }
    ~KillWhenWaiting()
    {
        if (thread_.joinable())
            thread_.join();
    }
    KillWhenWaiting(const KillWhenWaiting&) = delete;
    KillWhenWaiting& operator=(const KillWhenWaiting&) = delete;
    bool killed()
    {
        if (thread_.joinable())
            thread_.join();
        return killed_;
    }

private:
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

QString ticket_status(const ConnectionConfig& admin, int ticket_id)
{
    return run_raw(admin, QStringLiteral("SELECT status FROM tickets WHERE ticket_id = %1").arg(ticket_id));
}

}  // namespace

class SaleOutcomeTest : public TicketFixtureTest {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // A cluster whose commits wait for a standby would hold the fixture's DROP DATABASE.
        set_synchronous_standby(QString());
        TicketFixtureTest::cleanup();
    }

    void server_killed_during_a_sale_data()
    {
        QTest::addColumn<bool>("through_bouncer");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("outcome_unknown");
        QTest::addColumn<QString>("status_after");
        // How libpq's or the server's own words, kept in the message, begin.
        QTest::addColumn<QString>("words");
        const QString closed = QStringLiteral("server closed the connection unexpectedly");
        const QString terminated = QStringLiteral("terminating connection due to administrator command");
        const QString bouncer_lost = QStringLiteral("server conn crashed?");
        // Nothing was sent: the gateway finds its connection gone and opens a new one first.
        QTest::newRow("before the sale is sent") << false << "before" << SIGKILL << false << "продан" << "<sold>";
        // The whole transaction, its COMMIT included, went out in one batch: the client cannot tell.
        QTest::newRow("while its statement runs") << false << "statement" << SIGKILL << true << "доступен" << closed;
        // The server says it ends the session in the statement: the commit never ran.
        QTest::newRow("shut down while its statement runs")
            << false << "statement" << SIGTERM << false << "доступен" << terminated;
        // Committed on the server before the kill, though never answered.
        QTest::newRow("while its commit waits for the standby")
            << false << "commit" << SIGKILL << true << "продан" << closed;
        // The server warns that it gives up the wait, then closes the session.
        QTest::newRow("shut down while its commit waits for the standby")
            << false << "commit" << SIGTERM << true << "продан" << closed;
        // PgBouncer reports the lost server connection as an error of the batch's first
        // statement, which tells nothing of how far the server got.
        QTest::newRow("through PgBouncer, while its statement runs")
            << true << "statement" << SIGKILL << true << "доступен" << bouncer_lost;
        QTest::newRow("through PgBouncer, while its commit waits for the standby")
            << true << "commit" << SIGKILL << true << "продан" << bouncer_lost;
    }

    void server_killed_during_a_sale()
    {
        QFETCH(bool, through_bouncer);
        QFETCH(QString, moment);
        QFETCH(int, signal);
        QFETCH(bool, outcome_unknown);
        QFETCH(QString, status_after);
        QFETCH(QString, words);
        const ConnectionConfig admin = db_->admin_config();
        if (moment == QLatin1String("statement"))
            for (const char* sql : {"CREATE FUNCTION slow_sale() RETURNS trigger LANGUAGE plpgsql AS"
                                    " $$BEGIN PERFORM pg_sleep(20); RETURN NEW; END$$",
                                    "CREATE TRIGGER slow_sale BEFORE UPDATE ON tickets FOR EACH ROW"
                                    " EXECUTE FUNCTION slow_sale()"})
                db_->admin().execute(QString::fromUtf8(sql));
        if (moment == QLatin1String("commit"))
            set_synchronous_standby(QStringLiteral("theatre_standby"));

        ConnectionConfig office_config = db_->office_config();
        if (through_bouncer)
            office_config.set(QStringLiteral("port"), TestDatabase::env("THEATRE_TEST_BOUNCER_PORT"));
        Database office;
        QVERIFY(office.connect(office_config));
        const qlonglong pid
            = std::get<std::int64_t>(office.execute(QStringLiteral("SELECT pg_backend_pid()")).at(0).at(0));
        std::unique_ptr<KillWhenWaiting> killer;
        if (moment == QLatin1String("before")) {
            QCOMPARE(::kill(static_cast<pid_t>(pid), signal), 0);
            // Gone once the server has reaped it; its socket closed when it died.
            QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(pid), 0) != 0, 10000);
            QVERIFY(server_back(admin));
        } else {
            killer = std::make_unique<KillWhenWaiting>(admin, pid,
                                                       moment == QLatin1String("commit") ? QStringLiteral("SyncRep")
                                                                                         : QStringLiteral("PgSleep"),
                                                       signal);
        }

        QString message;
        bool unknown = false;
        try {
            office.sell_ticket(1, 1, QStringLiteral("карта"));
            message = QStringLiteral("<sold>");
        } catch (const DatabaseError& error) {
            message = error.message();
            unknown = error.outcome_unknown();
        }
        if (killer)
            QVERIFY(killer->killed());
        QVERIFY(server_back(admin));

        QCOMPARE(unknown, outcome_unknown);
        const QStringList lines = message.split(QLatin1Char('\n'));
        if (outcome_unknown) {
            // What the cashier must do comes first; libpq's words stay below it.
            QCOMPARE(lines.first(), SALE_OUTCOME_UNKNOWN);
            QVERIFY2(lines.size() > 1 && lines.at(1).startsWith(words), qPrintable(message));
        } else {
            QVERIFY2(message.startsWith(words), qPrintable(message));
        }
        // Never sent again by the gateway: a sale it did not report stays unmade.
        QCOMPARE(ticket_status(admin, 1), status_after);
        QCOMPARE(run_raw(admin, QStringLiteral("SELECT count(*) FROM sales WHERE ticket_id = 1")),
                 status_after == QStringLiteral("продан") ? QStringLiteral("1") : QStringLiteral("0"));
        // The same gateway sells again, on a new connection, at the server's usual pace.
        if (moment == QLatin1String("statement"))
            QCOMPARE(run_raw(admin, QStringLiteral("DROP TRIGGER slow_sale ON tickets")), QString());
        if (moment == QLatin1String("commit"))
            set_synchronous_standby(QString());
        try {
            QVERIFY(office.sell_ticket(5, 1, QStringLiteral("карта")));
        } catch (const DatabaseError& error) {
            QFAIL(qPrintable(error.message()));
        }
        QCOMPARE(ticket_status(admin, 5), QStringLiteral("продан"));
    }

    // The client's deadline cancels a commit that waits for a standby that never answers:
    // the server keeps the sale and answers COMMIT with success and a warning. The tab
    // reports no success, but the sale's uncertain outcome in its error box.
    void deadline_during_the_wait_for_the_standby()
    {
        set_synchronous_standby(QStringLiteral("theatre_standby"));
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        office.set_timeouts(SessionTimeouts{300ms, 300ms, 60s, 300ms, 5000ms});
        TicketsTab tab(office, CASHIER);
        MessageBox::clear_shown();
        const QList<QTableWidgetItem*> found = tab.table->findItems(QStringLiteral("1"), Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        tab.table->setCurrentCell(found.first()->row(), 0);
        QTimer::singleShot(0, qApp, [] {
            if (auto* dialog = qobject_cast<SellDialog*>(QApplication::activeModalWidget())) {
                dialog->user_cb->setCurrentIndex(dialog->user_cb->findData(1));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            }
        });
        tab.btn_sell->click();

        QCOMPARE(MessageBox::shown().size(), std::size_t{1});
        const MessageBox::Shown& box = MessageBox::shown().front();
        QCOMPARE(box.kind, MessageBox::Kind::critical);
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        const QStringList lines = box.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), SALE_OUTCOME_UNKNOWN);
        QVERIFY2(lines.size() > 2 && lines.at(1) == COPY_UNCONFIRMED, qPrintable(box.text));
        // Recorded on the primary, as the server said.
        QCOMPARE(ticket_status(db_->admin_config(), 1), QStringLiteral("продан"));
    }

private:
    // Names a synchronous standby that never connects, or none, and waits until new
    // sessions see it.
    void set_synchronous_standby(const QString& name)
    {
        const ConnectionConfig admin = db_->admin_config();
        QCOMPARE(run_raw(admin, QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '%1'").arg(name)),
                 QString());
        QCOMPARE(run_raw(admin, QStringLiteral("SELECT pg_reload_conf()")), QStringLiteral("t"));
        QTRY_COMPARE(run_raw(admin, QStringLiteral("SHOW synchronous_standby_names")), name);
    }
};

QTEST_MAIN(SaleOutcomeTest)
#include "test_sale_outcome.moc"
