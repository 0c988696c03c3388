// The program against the servers that docs/deploy.md builds, followed to its end by
// run_guide.sh along one path (THEATRE_DEPLOY_PATH). "single": the theatre's own database
// adopted on one server, restored twice from its backups, its passwords hashed. "full": a new
// database restored twice, then its hot standby after a failover (db2 now the primary, db1
// rebuilt as its standby), PgBouncer in front of the new primary with TLS on both sides and
// logins looked up in the database. "patroni": as "full", with both servers then under Patroni,
// db2 the primary after a switchover and PgBouncer reaching it through HAProxy. All: the
// workstation settings the guide writes.
#include "tests/support/libpq_environment.h"
#include "tests/support/stdout_capture.h"

#include "db/database.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

QString env(const char* name)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run this test through run_guide.sh\n", name);
        std::_Exit(2);
    }
    return QString::fromUtf8(value);
}

QString path() { return env("THEATRE_DEPLOY_PATH"); }
// A new database with a standby and PgBouncer: db2 the primary at the end, db1 following it.
bool two_servers() { return path() != QStringLiteral("single"); }

// What the guide makes: its first administrator, its logins (each with the password typed
// when asked, the same made-up one throughout the run) and its hall.
const QString ADMIN_EMAIL = QStringLiteral("smirnova@theatre.example");
const QString OFFICE_LOGIN = QStringLiteral("kassa");
const QString CASHIER_LOGIN = QStringLiteral("kassa_ivanova");
const QString ADMIN_LOGIN = QStringLiteral("admin_petrov");
const QString LATER_LOGIN = QStringLiteral("kassa_sidorova");
const QString HALL = QStringLiteral("Основная сцена");

// What each path holds besides the guide's own: the new database nothing, the theatre's own
// (tests/sql/upgrade/theatre_own.sql) its shows, hall, accounting record and an
// administrator whose password was typed long before the program (hashed by the guide).
struct PathFacts {
    QString primary;  // the environment variable of the server the path ends on
    QString admin_email;
    QString admin_password;
    std::size_t shows, halls, accounting;
};

PathFacts facts()
{
    if (two_servers())
        return {QStringLiteral("THEATRE_DEPLOY_DB2"), ADMIN_EMAIL, env("THEATRE_DEPLOY_TYPED"), 3, 1, 2};
    return {QStringLiteral("THEATRE_DEPLOY_DB1"), QStringLiteral("petrova@theatre.test"), QStringLiteral("secret1"),
            3 + 2, 1 + 1, 2 + 1};
}

// TLS as the guide's workstations have it: the server checked against the theatre's CA.
QStringList verified_tls(const QString& root_certificate = env("THEATRE_DEPLOY_CA"))
{
    return {QStringLiteral("PGSSLMODE=verify-full"), QStringLiteral("PGSSLROOTCERT=") + root_certificate};
}

// As the guide's workstations reach PgBouncer, which offers no channel binding: its
// certificate checked instead.
QStringList bouncer_tls(const QString& root_certificate = env("THEATRE_DEPLOY_CA"))
{
    return verified_tls(root_certificate) << QStringLiteral("PGCHANNELBINDING=disable");
}

// What a workstation builds from DB_HOST, DB_PORT and DB_NAME, with a login of the guide.
ConnectionConfig workstation(const QString& host, const QString& port, const QString& login = OFFICE_LOGIN)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DB_HOST"), host);
    environment.insert(QStringLiteral("DB_PORT"), port);
    environment.insert(QStringLiteral("DB_NAME"), env("THEATRE_DEPLOY_DB"));
    return with_login(config_from_environment(environment), login, env("THEATRE_DEPLOY_TYPED"));
}

ConnectionConfig through_pgbouncer(const QString& login = OFFICE_LOGIN)
{
    return workstation(env("THEATRE_DEPLOY_BOUNCER"), env("THEATRE_DEPLOY_BOUNCER_PORT"), login);
}

QString text(Database& db, const QString& sql, const Params& params = {})
{
    return value_text(db.execute(sql, params).at(0).at(0));
}

std::int64_t id_of(const RowRecord& row) { return std::get<std::int64_t>(row.at(0)); }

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
    // The guide's last workstation file leads to the primary: on the full path it lists both
    // servers and must lead to db2 after the failover, a copy of the restored primary. There
    // an administrator's account signs in, adds a cashier, who adds tickets and sells.
    // First of all: the tests below work on the tickets added here.
    void first_sale_from_the_guides_workstation()
    {
        QFile file(env("THEATRE_DEPLOY_DESK_ENVIRONMENT"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QProcessEnvironment desktop;
        QStringList libpq;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString pair = QString::fromUtf8(line).trimmed();
            if (pair.isEmpty() || pair.startsWith(QLatin1Char('#')))
                continue;
            QVERIFY2(!pair.startsWith(QStringLiteral("export")), qPrintable(pair));
            desktop.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
            if (pair.startsWith(QStringLiteral("PG")))
                libpq << pair;
        }
        QCOMPARE(desktop.value(QStringLiteral("PGSSLMODE")), QStringLiteral("verify-full"));
        const LibpqEnvironment session(libpq);
        const ConnectionConfig base = config_from_environment(desktop);
        const QString password = env("THEATRE_DEPLOY_TYPED");
        const PathFacts expected = facts();

        Database admin_desk;
        QVERIFY(admin_desk.connect(with_login(base, ADMIN_LOGIN, password)));
        QCOMPARE(text(admin_desk, QStringLiteral("SELECT host(inet_server_addr())")),
                 env(expected.primary.toLatin1().constData()));
        QCOMPARE(text(admin_desk, QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")),
                 QStringLiteral("True"));
        const auto administrator = admin_desk.verify_password(expected.admin_email, expected.admin_password);
        QVERIFY(administrator);
        QCOMPARE(administrator->role, QStringLiteral("admin"));
        QVERIFY(admin_desk.add_user({.last_name = QStringLiteral("Волков"), .name = QStringLiteral("Андрей"),
                                     .mid_name = {}, .email = QStringLiteral("volkov@theatre.example"), .phone = {},
                                     .birthdate = std::nullopt, .password = QStringLiteral("касса-1"),
                                     .role = QStringLiteral("cashier")}));

        // The account for buyers at the window, which nobody signs in with.
        QVERIFY(admin_desk.add_user({.last_name = QStringLiteral("Касса"), .name = QStringLiteral("Покупатель"),
                                     .mid_name = {}, .email = QStringLiteral("window@theatre.example"), .phone = {},
                                     .birthdate = std::nullopt, .password = QStringLiteral("никому-не-известный"),
                                     .role = QStringLiteral("buyer")}));

        Database cashier_desk;
        QVERIFY(cashier_desk.connect(with_login(base, CASHIER_LOGIN, password)));
        const auto cashier = cashier_desk.verify_password(QStringLiteral("volkov@theatre.example"), QStringLiteral("касса-1"));
        QVERIFY(cashier);
        const Rows shows = cashier_desk.get_shows();
        const Rows accounting = cashier_desk.get_accounting_list();
        const Rows halls = cashier_desk.get_halls();
        QCOMPARE(shows.size(), expected.shows);
        QCOMPARE(accounting.size(), expected.accounting);
        QCOMPARE(halls.size(), expected.halls);
        const auto hall = std::find_if(halls.begin(), halls.end(),
                                       [](const RowRecord& row) { return value_text(row.at(1)) == HALL; });
        QVERIFY(hall != halls.end());
        const Rows seats = cashier_desk.get_seats_by_hall(id_of(*hall));
        QCOMPARE(seats.size(), std::size_t{10 * 18 + 4 * 20 + 22});
        const std::size_t tickets_before = cashier_desk.get_tickets({}, {}).size();
        for (int i = 0; i < 4; ++i)
            QVERIFY(cashier_desk.add_ticket({.accounting_id = id_of(accounting.at(0)), .show_id = id_of(shows.at(0)),
                                             .seat_id = id_of(seats.at(i)),
                                             .event_datetime = QStringLiteral("2027-01-15 19:00"), .price = 1500,
                                             .status = QStringLiteral("доступен")}));
        // Beside the two performances that the guide put on sale in its hall, and whatever
        // the theatre had; the drills' evening is gone.
        const Rows tickets = cashier_desk.get_tickets({}, {});
        QCOMPARE(tickets.size(), tickets_before + 4);
        QVERIFY(tickets_before >= std::size_t{2 * (10 * 18 + 4 * 20 + 22)});
        QCOMPARE(text(cashier_desk, QStringLiteral("SELECT count(*) FROM tickets WHERE event_datetime >= '2027-02-01'")),
                 QStringLiteral("0"));
        const Rows window = cashier_desk.execute(QStringLiteral("SELECT user_id FROM users WHERE email = 'window@theatre.example'"));
        QCOMPARE(window.size(), 1u);
        const std::size_t sales_before = cashier_desk.get_sales().size();
        QVERIFY(cashier_desk.sell_ticket(id_of(tickets.at(0)), id_of(window.at(0)), QStringLiteral("карта")));
        QCOMPARE(cashier_desk.get_sales().size(), sales_before + 1);
    }

    void tls_and_the_host_lines_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("host_address");  // hostaddr, when the name is not an address
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("libpq");
        QTest::addColumn<QString>("refusal");  // part of libpq's reason; empty when it connects
        const QString port = env("THEATRE_DEPLOY_PORT");
        const QString bouncer_port = env("THEATRE_DEPLOY_BOUNCER_PORT");
        const QStringList plain = {QStringLiteral("PGSSLMODE=disable")};
        QList<const char*> servers = {"THEATRE_DEPLOY_DB1"};
        if (two_servers())
            servers << "THEATRE_DEPLOY_DB2";
        for (const char* server : servers) {
            const QString address = env(server);
            const QString name = QString::fromLatin1(server).section(QLatin1Char('_'), 2).toLower();
            QTest::addRow("%s, verified", qPrintable(name)) << address << QString() << port << verified_tls() << QString();
            QTest::addRow("%s, another CA", qPrintable(name))
                << address << QString() << port << verified_tls(env("THEATRE_DEPLOY_OTHER_CA"))
                << QStringLiteral("certificate verify failed");
            QTest::addRow("%s, a name not on its certificate", qPrintable(name))
                << QStringLiteral("db9.theatre.local") << address << port << verified_tls()
                << QStringLiteral("does not match host name");
            // What the stock Debian host lines would let in, the guide's lines refuse before them.
            QTest::addRow("%s, without TLS", qPrintable(name))
                << address << QString() << port << plain << QStringLiteral("pg_hba.conf rejects connection");
        }
        if (!two_servers())
            return;
        QTest::newRow("PgBouncer, verified") << env("THEATRE_DEPLOY_BOUNCER") << QString() << bouncer_port
                                             << bouncer_tls() << QString();
        QTest::newRow("PgBouncer, another CA") << env("THEATRE_DEPLOY_BOUNCER") << QString() << bouncer_port
                                               << bouncer_tls(env("THEATRE_DEPLOY_OTHER_CA"))
                                               << QStringLiteral("certificate verify failed");
        QTest::newRow("PgBouncer, without TLS") << env("THEATRE_DEPLOY_BOUNCER") << QString() << bouncer_port << plain
                                                << QStringLiteral("SSL required");
    }
    void tls_and_the_host_lines()
    {
        QFETCH(QString, host);
        QFETCH(QString, host_address);
        QFETCH(QString, port);
        QFETCH(QStringList, libpq);
        QFETCH(QString, refusal);
        const LibpqEnvironment session(libpq);
        ConnectionConfig config = workstation(host, port);
        if (!host_address.isEmpty())
            config.set(QStringLiteral("hostaddr"), host_address);
        Database db;
        StdoutCapture out;
        const bool connected = db.connect(config);
        const QString said = out.text();
        if (!refusal.isEmpty()) {
            QVERIFY2(!connected && said.startsWith(QStringLiteral("DB connect error: ")) && said.contains(refusal),
                     qPrintable(said));
            return;
        }
        QVERIFY2(connected, qPrintable(said));
        // The office's work runs over it as over any connection.
        QVERIFY(!db.get_tickets({}, {}).empty());
    }

    void host_list_reaches_the_writable_server_data()
    {
        if (!two_servers())
            QSKIP("one server: no standby to fail over to");
        QTest::addColumn<QString>("first_host");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reached");
        // After the failover db2 is the primary and db1 its standby; nothing listens on "nowhere".
        QTest::newRow("first host down") << env("THEATRE_DEPLOY_NOWHERE") << "read-write" << env("THEATRE_DEPLOY_DB2");
        QTest::newRow("first host the old primary") << env("THEATRE_DEPLOY_DB1") << "read-write"
                                                    << env("THEATRE_DEPLOY_DB2");
        QTest::newRow("old primary taken without the target") << env("THEATRE_DEPLOY_DB1") << "any"
                                                               << env("THEATRE_DEPLOY_DB1");
    }
    void host_list_reaches_the_writable_server()
    {
        QFETCH(QString, first_host);
        QFETCH(QString, target);
        QFETCH(QString, reached);
        const LibpqEnvironment session(verified_tls() << QStringLiteral("PGTARGETSESSIONATTRS=") + target);
        Database db;
        QVERIFY(db.connect(workstation(first_host + QLatin1Char(',') + env("THEATRE_DEPLOY_DB2"), env("THEATRE_DEPLOY_PORT"))));
        QCOMPARE(text(db, QStringLiteral("SELECT host(inet_server_addr())")), reached);
        const QString email = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('.'))
                              + QStringLiteral("@hosts.test");
        if (reached == env("THEATRE_DEPLOY_DB2")) {
            db.execute(INSERT_USER, {email});
            QCOMPARE(text(db, QStringLiteral("SELECT count(*) FROM users WHERE email = $1"), {email}), QStringLiteral("1"));
        } else {
            // The old primary, rebuilt, takes no writes: the data stays in one place.
            QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute(INSERT_USER, {email}));
        }
    }

    // The rebuilt old primary follows the new one.
    void old_primary_follows_the_new_one()
    {
        if (!two_servers())
            QSKIP("one server: no standby to fail over to");
        const LibpqEnvironment session(verified_tls());
        Database primary, old_primary;
        QVERIFY(primary.connect(workstation(env("THEATRE_DEPLOY_DB2"), env("THEATRE_DEPLOY_PORT"))));
        QVERIFY(old_primary.connect(workstation(env("THEATRE_DEPLOY_DB1"), env("THEATRE_DEPLOY_PORT"))));
        QCOMPARE(text(old_primary, QStringLiteral("SELECT pg_is_in_recovery()")), QStringLiteral("True"));
        QCOMPARE(text(primary, QStringLiteral("SELECT pg_is_in_recovery()")), QStringLiteral("False"));
        primary.execute(INSERT_USER, {QStringLiteral("after.failover@hosts.test")});
        const QString count = QStringLiteral("SELECT count(*) FROM users WHERE email = 'after.failover@hosts.test'");
        QTRY_COMPARE_WITH_TIMEOUT(text(old_primary, count), QStringLiteral("1"), 30000);
    }

    // The theatre's own database, adopted and its passwords hashed as the guide says: every
    // account signs in with the password it had, now kept only as its argon2id hash.
    void adopted_accounts_sign_in_after_the_rehash_data()
    {
        if (two_servers())
            QSKIP("a new database: no accounts of the theatre's own");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("administrator") << "petrova@theatre.test" << "secret1";
        QTest::newRow("cashier") << "sidorov@theatre.test" << "secret2";
        QTest::newRow("buyer") << "kuznetsov@theatre.test" << "secret3";
    }
    void adopted_accounts_sign_in_after_the_rehash()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        const LibpqEnvironment session(verified_tls());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DB_HOST"), env("THEATRE_DEPLOY_DB1"));
        environment.insert(QStringLiteral("DB_PORT"), env("THEATRE_DEPLOY_PORT"));
        environment.insert(QStringLiteral("DB_NAME"), env("THEATRE_DEPLOY_DB"));
        Database owner;
        QVERIFY(owner.connect(with_login(config_from_environment(environment), QStringLiteral("theatre_owner"),
                                         env("THEATRE_DEPLOY_TYPED"))));
        QVERIFY(owner.verify_password(email, password));
        QVERIFY(!owner.verify_password(email, password + QLatin1Char('x')));
        QVERIFY(text(owner, QStringLiteral("SELECT password_hash FROM users WHERE email = $1"), {email})
                    .startsWith(QStringLiteral("$argon2id$")));
    }

    // Every login of the guide passes PgBouncer, the one added after it started too; logins
    // outside the program's groups, and group members that may do more than the program
    // needs (made by run_guide.sh with the typed password), get no verifier from the
    // lookup, so PgBouncer refuses them as unknown rather than failing on its query.
    void logins_through_pgbouncer_data()
    {
        if (!two_servers())
            QSKIP("one server: no PgBouncer");
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("admitted");
        for (const QString& login : {OFFICE_LOGIN, CASHIER_LOGIN, ADMIN_LOGIN, LATER_LOGIN})
            QTest::newRow(qPrintable(login)) << login << true;
        QTest::newRow("superuser") << QStringLiteral("postgres") << false;
        QTest::newRow("replication login") << QStringLiteral("replicator") << false;
        QTest::newRow("no such login") << QStringLiteral("kassa_nobody") << false;
        QTest::newRow("office member with CREATEROLE") << QStringLiteral("kassa_createrole") << false;
        QTest::newRow("cashier member with REPLICATION") << QStringLiteral("kassa_replication") << false;
        QTest::newRow("administrator member with BYPASSRLS") << QStringLiteral("kassa_bypassrls") << false;
    }
    void logins_through_pgbouncer()
    {
        QFETCH(QString, login);
        QFETCH(bool, admitted);
        const LibpqEnvironment session(bouncer_tls());
        Database db;
        StdoutCapture out;
        const bool connected = db.connect(through_pgbouncer(login));
        const QString said = out.text();  // stdout is the test's own again, for its failures
        QVERIFY2(connected == admitted, qPrintable(said));
        if (!admitted) {
            QVERIFY2(said.startsWith(QStringLiteral("DB connect error: ")) && said.contains(QStringLiteral("no such user")),
                     qPrintable(said));
            return;
        }
        QVERIFY(!db.get_tickets({}, {}).empty());
        QCOMPARE(text(db, QStringLiteral("SELECT session_user")), login);
    }

    void pooled_sessions_keep_their_own_settings()
    {
        if (!two_servers())
            QSKIP("one server: no PgBouncer");
        const LibpqEnvironment session(bouncer_tls());
        Database first, second;
        QVERIFY(first.connect(through_pgbouncer()));
        QVERIFY(second.connect(through_pgbouncer()));
        second.set_timeouts({1s, 2s, 3s, 1s, 1s});
        // One server session serves both in turn, so whatever one leaves there the other meets.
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
        const Rows available = first.get_tickets({}, QStringLiteral("доступен"));
        QVERIFY(!available.empty());
        const std::int64_t ticket = id_of(available.at(0));
        const std::int64_t buyer = id_of(first.execute(QStringLiteral("SELECT user_id FROM users WHERE email = $1"),
                                                       {ADMIN_EMAIL}).at(0));
        QVERIFY(second.sell_ticket(ticket, buyer, QStringLiteral("наличные")));
        QCOMPARE(text(first, QStringLiteral("SELECT status FROM tickets WHERE ticket_id = $1"), {ticket}),
                 QStringLiteral("продан"));
        // A failed transaction leaves nothing behind for the next client of the server session.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, second.execute_in_transaction({{INSERT_USER, {QStringLiteral("pool@x.test")}},
                                                                               {INSERT_USER, {QStringLiteral("pool@x.test")}}}));
        QCOMPARE(text(first, QStringLiteral("SELECT count(*) FROM users WHERE email = 'pool@x.test'")), QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(DeploymentTest)
#include "test_deployment.moc"
