// The gateway against the servers of a real box office, set up as docs/deploy.md says:
// TLS with the server verified, a primary with a hot standby behind one DB_HOST, and
// many workstations through PgBouncer in transaction pooling. with_servers.sh starts them.
#include "tests/support/stdout_capture.h"
#include "tests/tickets/ticket_fixture.h"

#include "db/database.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

QString env(const char* name)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run this test through with_servers.sh\n", name);
        std::_Exit(2);
    }
    return QString::fromUtf8(value);
}

// Sets libpq's own variables for one connection attempt, as a workstation's environment would.
class LibpqEnvironment {
public:
    explicit LibpqEnvironment(const QStringList& pairs)
    {
        for (const QString& pair : pairs) {
            const QByteArray name = pair.section(QLatin1Char('='), 0, 0).toUtf8();
            names_.push_back(name);
            qputenv(name.constData(), pair.section(QLatin1Char('='), 1).toUtf8());
        }
    }
    ~LibpqEnvironment()
    {
        for (const QByteArray& name : names_)
            qunsetenv(name.constData());
    }
    LibpqEnvironment(const LibpqEnvironment&) = delete;
    LibpqEnvironment& operator=(const LibpqEnvironment&) = delete;

private:
    std::vector<QByteArray> names_;
};

// What a workstation builds from DB_HOST, DB_PORT and DB_NAME, signed in as the office login.
ConnectionConfig workstation(const QString& host, const QString& port)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DB_HOST"), host);
    environment.insert(QStringLiteral("DB_PORT"), port);
    environment.insert(QStringLiteral("DB_NAME"), env("THEATRE_DEPLOY_DB"));
    return with_login(config_from_environment(environment), QStringLiteral("kassa"), env("THEATRE_DEPLOY_OFFICE_PASS"));
}

ConnectionConfig superuser()
{
    ConnectionConfig config = workstation(QStringLiteral("127.0.0.1"), env("THEATRE_DEPLOY_PORT"));
    config.set(QStringLiteral("user"), QStringLiteral("postgres"));
    config.set(QStringLiteral("password"), env("THEATRE_DEPLOY_SUPERPASS"));
    return config;
}

QString text(Database& db, const QString& sql)
{
    return value_text(db.execute(sql).at(0).at(0));
}

const QString INSERT_USER = QStringLiteral(
    "INSERT INTO users (last_name, name, mid_name, phone, email, password_hash, role)"
    " VALUES ('Сидоров', 'Сидор', '', '', $1, 'x', 'buyer')");

// Every setting the program fixes for itself, as the server session sees it.
const QString SETTINGS = QStringLiteral(
    "SELECT concat_ws(' | ', current_setting('search_path'), current_setting('datestyle'),"
    " current_setting('intervalstyle'), current_setting('extra_float_digits'), current_setting('lock_timeout'),"
    " current_setting('statement_timeout'), current_setting('idle_in_transaction_session_timeout'),"
    " '2024-03-05'::date::text, (0.1::float8 + 0.2::float8)::text)");

}  // namespace

class DeploymentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Database admin;
        QVERIFY(admin.connect(superuser()));
        load_ticket_fixture(admin);
        // The fixture's accounts carry their own ids; new ones come after them.
        admin.execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('users', 'user_id'), 100)"));
    }

    void tls_verifies_the_server_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("root_certificate");
        QTest::addColumn<bool>("connects");
        QTest::newRow("host name, our CA") << "localhost" << env("THEATRE_DEPLOY_CA") << true;
        QTest::newRow("address, our CA") << "127.0.0.1" << env("THEATRE_DEPLOY_CA") << true;
        QTest::newRow("another CA") << "localhost" << env("THEATRE_DEPLOY_WRONG_CA") << false;
    }

    void tls_verifies_the_server()
    {
        QFETCH(QString, host);
        QFETCH(QString, root_certificate);
        QFETCH(bool, connects);
        const LibpqEnvironment tls({QStringLiteral("PGSSLMODE=verify-full"), QStringLiteral("PGSSLROOTCERT=") + root_certificate});
        Database db;
        StdoutCapture out;
        const bool connected = db.connect(workstation(host, env("THEATRE_DEPLOY_PORT")));
        const QString said = out.text();
        QCOMPARE(connected, connects);
        if (!connects) {
            QVERIFY2(said.startsWith(QStringLiteral("DB connect error: ")) && said.contains(QStringLiteral("certificate")),
                     qPrintable(said));
            return;
        }
        QCOMPARE(text(db, QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")),
                 QStringLiteral("True"));
        // The office's work runs over it as over any connection.
        QVERIFY(!db.get_tickets({}, {}).empty());
    }

    void host_list_reaches_the_writable_server_data()
    {
        QTest::addColumn<QString>("first_host");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reached");
        // The standby listens on 127.0.0.2 and nothing on 127.0.0.3, both on the primary's port.
        QTest::newRow("first host down") << "127.0.0.3" << "read-write" << "127.0.0.1";
        QTest::newRow("first host a standby") << "127.0.0.2" << "read-write" << "127.0.0.1";
        QTest::newRow("standby taken without the target") << "127.0.0.2" << "any" << "127.0.0.2";
    }

    void host_list_reaches_the_writable_server()
    {
        QFETCH(QString, first_host);
        QFETCH(QString, target);
        QFETCH(QString, reached);
        const LibpqEnvironment vars({QStringLiteral("PGTARGETSESSIONATTRS=") + target,
                                     QStringLiteral("PGSSLMODE=verify-full"),
                                     QStringLiteral("PGSSLROOTCERT=") + env("THEATRE_DEPLOY_CA")});
        Database db;
        QVERIFY(db.connect(workstation(first_host + QStringLiteral(",127.0.0.1"), env("THEATRE_DEPLOY_PORT"))));
        QCOMPARE(text(db, QStringLiteral("SELECT host(inet_server_addr())")), reached);
        const QString email = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('.'))
                              + QStringLiteral("@hosts.test");
        if (reached == QLatin1String("127.0.0.1")) {
            db.execute(INSERT_USER, {email});
            QCOMPARE(db.execute(QStringLiteral("SELECT count(*) FROM users WHERE email = $1"), {email}).at(0).at(0),
                     Value{std::int64_t{1}});
        } else {
            // What PGTARGETSESSIONATTRS=read-write is for: a standby takes no writes.
            QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute(INSERT_USER, {email}));
        }
    }

    void pooled_sessions_keep_their_own_settings()
    {
        const ConnectionConfig config = workstation(QStringLiteral("127.0.0.1"), env("THEATRE_DEPLOY_BOUNCER_PORT"));
        Database first, second;
        QVERIFY(first.connect(config));
        QVERIFY(second.connect(config));
        second.set_timeouts({1s, 2s, 3s, 1s, 1s});
        // One server session serves both, so whatever one leaves there the other meets.
        QCOMPARE(text(first, QStringLiteral("SELECT pg_backend_pid()")),
                 text(second, QStringLiteral("SELECT pg_backend_pid()")));
        for (Database* db : {&first, &second})
            db->execute(QStringLiteral(
                "SELECT set_config('search_path', 'pg_catalog', false), set_config('datestyle', 'SQL, DMY', false),"
                " set_config('intervalstyle', 'iso_8601', false), set_config('extra_float_digits', '0', false),"
                " set_config('lock_timeout', '7min', false), set_config('statement_timeout', '8min', false),"
                " set_config('idle_in_transaction_session_timeout', '9min', false)"));
        QCOMPARE(text(first, SETTINGS),
                 QStringLiteral("quillon_dz,public | ISO, YMD | postgres | 1 | 10s | 30s | 1min | 2024-03-05 | "
                                "0.30000000000000004"));
        QCOMPARE(text(second, SETTINGS),
                 QStringLiteral("quillon_dz,public | ISO, YMD | postgres | 1 | 1s | 2s | 3s | 2024-03-05 | "
                                "0.30000000000000004"));
        // The office's statements find their tables without a schema name.
        QVERIFY(!first.get_tickets({}, {}).empty());
        QVERIFY(second.sell_ticket(5, 1, QStringLiteral("наличные")));
        QCOMPARE(text(first, QStringLiteral("SELECT status FROM tickets WHERE ticket_id = 5")), QStringLiteral("продан"));
        QCOMPARE(text(first, QStringLiteral("SELECT count(*) FROM sales WHERE ticket_id = 5")), QStringLiteral("1"));
        // A failed transaction leaves nothing behind for the next client of the server session.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, second.execute_in_transaction({{INSERT_USER, {QStringLiteral("pool@x.test")}},
                                                                               {INSERT_USER, {QStringLiteral("pool@x.test")}}}));
        QCOMPARE(text(first, QStringLiteral("SELECT count(*) FROM users WHERE email = 'pool@x.test'")), QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(DeploymentTest)
#include "test_deployment.moc"
