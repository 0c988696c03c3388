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

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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

// psql as the postgres OS user on the primary's socket, for what only the superuser sees:
// the script on standard input, each "NAME=value" a psql variable; its unaligned output, or
// the reason it failed (which then fails any comparison).
QString as_superuser(const QString& script, const QStringList& variables = {})
{
    QStringList arguments = {QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), env("THEATRE_DEPLOY_PSQL"),
                             QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-q"),
                             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                             env("THEATRE_DEPLOY_SOCKET"), QStringLiteral("-p"), env("THEATRE_DEPLOY_PORT"),
                             QStringLiteral("-d"), env("THEATRE_DEPLOY_DB")};
    for (const QString& variable : variables)
        arguments << QStringLiteral("-v") << variable;
    QProcess psql;
    psql.setWorkingDirectory(QDir::rootPath());
    psql.start(QStringLiteral("runuser"), arguments);
    psql.write(script.toUtf8());
    psql.closeWriteChannel();
    if (!psql.waitForFinished(60000) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0)
        return QStringLiteral("psql failed: ") + QString::fromUtf8(psql.readAllStandardError());
    return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

// Every password typed for an account of the theatre's own database (the theatre's, and
// those of the accounts that first_sale_from_the_guides_workstation adds), and the logins'.
QStringList typed_passwords()
{
    return {QStringLiteral("secret1"), QStringLiteral("secret2"), QStringLiteral("secret3"), QStringLiteral("secret4"),
            QStringLiteral("secret5"), QStringLiteral("касса-1"), QStringLiteral("никому-не-известный"),
            env("THEATRE_DEPLOY_TYPED")};
}

// An argon2 hash: its scheme, parameters and salt, as a hash is stored (not the name alone,
// which the scripts' own statements use to tell hashes from passwords).
const QRegularExpression ARGON2_HASH(QStringLiteral(R"(\$argon2(id|i|d)\$v=\d+\$[^$\s]*\$[A-Za-z0-9+/]{8})"));

// The lines of TEXT that give a password or a hash away.
QString secrets_in(const QString& text)
{
    const QStringList typed = typed_passwords();
    QStringList found;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const bool password = std::any_of(typed.begin(), typed.end(),
                                          [&line](const QString& typed) { return line.contains(typed); });
        if (password || ARGON2_HASH.match(line).hasMatch())
            found << line.left(300);
    }
    return found.join(QLatin1Char('\n'));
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
    // account signs in with the password it had, now kept only as its argon2id hash; the one
    // that the rehash first refused (its role 'Admin') too, once the guide mended its row; the
    // one whose is_active was null is blocked.
    void adopted_accounts_sign_in_after_the_rehash_data()
    {
        if (two_servers())
            QSKIP("a new database: no accounts of the theatre's own");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("signs_in");
        QTest::newRow("administrator") << "petrova@theatre.test" << "secret1" << true;
        QTest::newRow("cashier") << "sidorov@theatre.test" << "secret2" << true;
        QTest::newRow("buyer") << "kuznetsov@theatre.test" << "secret3" << true;
        QTest::newRow("role 'Admin', mended") << "orlova@theatre.test" << "secret4" << true;
        QTest::newRow("is_active null, blocked") << "lebedev@theatre.test" << "secret5" << false;
    }
    void adopted_accounts_sign_in_after_the_rehash()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, signs_in);
        const LibpqEnvironment session(verified_tls());
        Database office;
        QVERIFY(office.connect(workstation(env("THEATRE_DEPLOY_DB1"), env("THEATRE_DEPLOY_PORT"))));
        QCOMPARE(office.verify_password(email, password).has_value(), signs_in);
        QVERIFY(!office.verify_password(email, password + QLatin1Char('x')));
        QVERIFY(text(office, QStringLiteral("SELECT password_hash FROM users WHERE email = $1"), {email})
                    .startsWith(QStringLiteral("$argon2id$")));
    }

    // After the guide's upgrade and rehash: every account's password an argon2id hash, as the
    // superuser reads them (the guide mended the one the first run listed).
    void every_adopted_account_is_hashed()
    {
        if (two_servers())
            QSKIP("a new database: no accounts of the theatre's own");
        QCOMPARE(as_superuser(QStringLiteral(
                     "SELECT count(*) || ' not hashed' || coalesce(': ' || string_agg(email, ', ' ORDER BY email), '')"
                     " FROM quillon_dz.users WHERE password_hash !~ '^\\$argon2id\\$v=19\\$'")),
                 QStringLiteral("0 not hashed"));
        QVERIFY(as_superuser(QStringLiteral("SELECT count(*) FROM quillon_dz.users")).toInt() >= 7);
    }

    // No password as typed, and no hash, in any row of an audit log (every column's text, so
    // at any depth of its JSON: the theatre's trail kept old and new rows nested), in the
    // server's log as the guide left it (every statement logged, as the theatre had it), or
    // in what the upgrade and the rehash printed.
    void no_password_or_hash_is_left_data()
    {
        if (two_servers())
            QSKIP("a new database: nothing typed before the program");
        QTest::addColumn<QString>("where");
        QTest::newRow("audit logs") << "audit";
        QTest::newRow("server log") << "log";
        QTest::newRow("the upgrade's and the rehash's output") << "output";
    }
    void no_password_or_hash_is_left()
    {
        QFETCH(QString, where);
        if (where == QStringLiteral("audit")) {
            // The trails hold no statements, so the scheme's name alone is a hash's mark.
            QStringList needles = typed_passwords();
            needles << QStringLiteral("$argon2");
            const QString found = as_superuser(QStringLiteral(
                         "SELECT coalesce(string_agg(format('%s holds %s in %s rows', c.oid::regclass, n, found), '; '), '')"
                         " FROM pg_class c CROSS JOIN unnest(string_to_array(:'needles', E'\\n')) AS n"
                         " CROSS JOIN LATERAL (SELECT (xpath('/row/c/text()', query_to_xml(format("
                         "'SELECT count(*) AS c FROM %s a WHERE strpos(a::text, %L) > 0', c.oid::regclass, n),"
                         " false, true, '')))[1]::text::int AS found) AS f"
                         " WHERE c.relname = 'audit_log' AND c.relkind IN ('r', 'p') AND found > 0"),
                                      {QStringLiteral("needles=") + needles.join(QLatin1Char('\n'))});
            QVERIFY2(found.isEmpty(), qPrintable(found));
            QVERIFY(as_superuser(QStringLiteral("SELECT count(*) FROM quillon_dz.audit_log WHERE table_name = 'users'"))
                        .toInt() > 0);
            return;
        }
        QString said;
        if (where == QStringLiteral("log")) {
            // What the server logged until the guide's end, before this test's own sessions.
            QFile log(env("THEATRE_DEPLOY_SERVER_LOG"));
            QVERIFY(log.open(QIODevice::ReadOnly));
            said = QString::fromUtf8(log.read(env("THEATRE_DEPLOY_SERVER_LOG_SIZE").toLongLong()));
            // The statements were logged: the rehash's own among them.
            QVERIFY(said.contains(QStringLiteral("statement: ")));
        } else {
            const QDir blocks(env("THEATRE_DEPLOY_BLOCKS"));
            int read = 0;
            for (const QString& name : blocks.entryList({QStringLiteral("*.body")})) {
                QFile body(blocks.filePath(name));
                QVERIFY(body.open(QIODevice::ReadOnly));
                const QByteArray command = body.readAll();
                if (!command.contains("--rehash-passwords") && !command.contains("upgrade.sql"))
                    continue;
                for (const QString& out : blocks.entryList({name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".*.sh.out")})) {
                    QFile output(blocks.filePath(out));
                    QVERIFY(output.open(QIODevice::ReadOnly));
                    said += QString::fromUtf8(output.readAll());
                    ++read;
                }
            }
            // The upgrade, and the rehash twice.
            QVERIFY(read >= 3);
        }
        const QString secrets = secrets_in(said);
        QVERIFY2(secrets.isEmpty(), qPrintable(secrets));
    }

    // The program's tables, sequences and functions give PUBLIC nothing: the theatre's own
    // grants to PUBLIC are gone (the default EXECUTE of a function counts as well).
    void public_holds_no_right()
    {
        if (two_servers())
            QSKIP("a new database: no grants of the theatre's own");
        const QString granted = as_superuser(QStringLiteral(
                     "SELECT coalesce(string_agg(what || ': ' || privilege, ', ' ORDER BY what, privilege), '') FROM ("
                     " SELECT c.oid::regclass::text AS what, a.privilege_type AS privilege"
                     " FROM pg_class c, aclexplode(coalesce(c.relacl, CASE c.relkind WHEN 'S' THEN acldefault('s', c.relowner)"
                     " ELSE acldefault('r', c.relowner) END)) a"
                     " WHERE c.relnamespace::regnamespace::text IN ('quillon_dz', 'quillon_dz_archive') AND a.grantee = 0"
                     " UNION ALL SELECT format('%s.%s', c.oid::regclass, att.attname), a.privilege_type"
                     " FROM pg_class c JOIN pg_attribute att ON att.attrelid = c.oid, aclexplode(att.attacl) a"
                     " WHERE c.relnamespace::regnamespace::text IN ('quillon_dz', 'quillon_dz_archive') AND a.grantee = 0"
                     " UNION ALL SELECT p.oid::regprocedure::text, a.privilege_type"
                     " FROM pg_proc p, aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a"
                     " WHERE p.pronamespace::regnamespace::text IN ('quillon_dz', 'quillon_dz_archive') AND a.grantee = 0"
                     // The server's clock and settings, which every login's inserts call as column defaults.
                     " AND p.oid NOT IN ('quillon_dz.local_now()'::regprocedure, 'quillon_dz.server_setting(text)'::regprocedure)) granted"));
        QVERIFY2(granted.isEmpty(), qPrintable(granted));
    }

    // The sale guard for every login that is not the owner's: a login with rights of its own
    // on every table (as office_clerk had before the guide moved it: made here, outside the
    // groups), office_clerk in its group now, and the guide's own group logins. None may mark
    // a ticket sold without its sale, nor hand a sold ticket's key on to another ticket in the
    // sale's transaction.
    void sale_guard_holds_for_every_login_but_the_owner_data()
    {
        if (two_servers())
            QSKIP("a new database: no logins of the theatre's own");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("attack");  // $1 the first ticket, $2 the second
        QTest::addColumn<QString>("refusal");     // the guard's words, or the groups' grants'
        const QStringList sold_without_sale = {QStringLiteral("UPDATE tickets SET status = 'продан' WHERE ticket_id = $1")};
        // The sale recorded for the second ticket, which took the first one's key, while the
        // first, sold, took a key of its own.
        const QStringList key_handed_on = {
            QStringLiteral("UPDATE tickets SET status = 'продан' WHERE ticket_id = $1"),
            QStringLiteral("UPDATE tickets SET ticket_id = ticket_id + 1000000 WHERE ticket_id = $1"),
            QStringLiteral("UPDATE tickets SET ticket_id = $1 WHERE ticket_id = $2"),
            QStringLiteral("INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                           " SELECT ticket_id, (SELECT min(user_id) FROM users), 'карта', price FROM tickets WHERE ticket_id = $1"),
        };
        const QStringList logins = {QStringLiteral("office_own"), QStringLiteral("office_clerk"), OFFICE_LOGIN, CASHIER_LOGIN};
        for (const QString& login : logins) {
            QTest::addRow("%s, a ticket sold without a sale", qPrintable(login))
                << login << sold_without_sale << QStringLiteral("стал проданным без записи о продаже");
            // A group's login may not write a ticket's key at all.
            QTest::addRow("%s, a ticket's key handed on in a sale", qPrintable(login))
                << login << key_handed_on
                << (login == QStringLiteral("office_own") ? QStringLiteral("не изменяется")
                                                         : QStringLiteral("permission denied for table tickets"));
        }
    }
    void sale_guard_holds_for_every_login_but_the_owner()
    {
        QFETCH(QString, login);
        QFETCH(QStringList, attack);
        QFETCH(QString, refusal);
        QCOMPARE(as_superuser(QStringLiteral(
                     "SELECT NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'office_own') AS missing \\gset\n"
                     "\\if :missing\n"
                     "CREATE ROLE office_own LOGIN PASSWORD :'typed';\n"
                     "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA quillon_dz TO office_own;\n"
                     "GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA quillon_dz TO office_own;\n"
                     "GRANT USAGE ON SCHEMA quillon_dz TO office_own;\n"
                     "\\endif\n"
                     "SELECT pg_has_role('office_own', 'ticket_office', 'USAGE') OR pg_has_role('office_own', 'ticket_cashier', 'USAGE')"
                     " OR pg_has_role('office_clerk', 'ticket_cashier', 'USAGE') IS FALSE;\n"),
                              {QStringLiteral("typed=") + env("THEATRE_DEPLOY_TYPED")}),
                 QStringLiteral("f"));
        const QString available = as_superuser(QStringLiteral(
            "SELECT string_agg(ticket_id::text, ' ' ORDER BY ticket_id) FROM (SELECT ticket_id FROM quillon_dz.tickets"
            " WHERE status = 'доступен' ORDER BY ticket_id DESC LIMIT 2) t"));
        const QStringList tickets = available.split(QLatin1Char(' '));
        QCOMPARE(tickets.size(), 2);
        const QString unsold_and_unmoved = QStringLiteral(
            "SELECT (SELECT count(*) FROM quillon_dz.tickets t WHERE status = 'продан'"
            " AND NOT EXISTS (SELECT FROM quillon_dz.sales s WHERE s.ticket_id = t.ticket_id)) || ' sold without a sale, '"
            " || (SELECT count(*) FROM quillon_dz.tickets WHERE ticket_id IN (%1, %2) AND status = 'доступен')"
            " || ' of the two as they were'").arg(tickets.at(0), tickets.at(1));
        QCOMPARE(as_superuser(unsold_and_unmoved), QStringLiteral("0 sold without a sale, 2 of the two as they were"));

        const LibpqEnvironment session(verified_tls());
        Database db;
        QVERIFY(db.connect(workstation(env("THEATRE_DEPLOY_DB1"), env("THEATRE_DEPLOY_PORT"), login)));
        std::vector<Statement> steps;
        for (const QString& sql : attack)
            steps.push_back({sql, sql.contains(QStringLiteral("$2")) ? Params{tickets.at(0), tickets.at(1)} : Params{tickets.at(0)}});
        QString refused;
        try {
            db.execute_in_transaction(steps);
        } catch (const DatabaseError& error) {
            refused = error.message();
        }
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
        QCOMPARE(as_superuser(unsold_and_unmoved), QStringLiteral("0 sold without a sale, 2 of the two as they were"));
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
        // Its password expired (VALID UNTIL in the past): the server itself refuses it too.
        QTest::newRow("cashier member whose password expired") << QStringLiteral("kassa_expired") << false;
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
        // Nor does a session's own default: PgBouncer resets the server session after each transaction.
        first.execute(QStringLiteral("SET default_transaction_read_only = on"));
        QCOMPARE(text(second, QStringLiteral("SELECT current_setting('default_transaction_read_only')")), QStringLiteral("off"));
    }
};

QTEST_GUILESS_MAIN(DeploymentTest)
#include "test_deployment.moc"
