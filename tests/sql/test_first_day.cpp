// A theatre's own database made only with the shipped scripts, without the demo data:
// the first administrator from a hash of `theatre --hash-password`, a hall described in a
// line, shows and accounting records. The new administrator must be able to sign in, add
// a cashier, add tickets and sell one; a wrong description must add nothing.
#include "db/password_hash.h"
#include "tests/support/test_database.h"

#include <QProcess>
#include <QtTest>

using Login = TestDatabase::Login;

namespace {

struct Outcome {
    int status;
    QString err;
};

Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
            const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// psql as the database's superuser, running one of the shipped scripts with -v variables;
// an entry "<text" is given as a line on standard input instead, as the shell's <file.
Outcome run_script(const TestDatabase& db, const QString& script, const QStringList& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), TestDatabase::env("THEATRE_TEST_PGSUPERPASS"));
    QStringList arguments = {QStringLiteral("-X"), QStringLiteral("-q"),
                             QStringLiteral("-h"), TestDatabase::env("THEATRE_TEST_PGHOST"),
                             QStringLiteral("-p"), TestDatabase::env("THEATRE_TEST_PGPORT"),
                             QStringLiteral("-U"), TestDatabase::env("THEATRE_TEST_PGSUPERUSER"),
                             QStringLiteral("-d"), db.name()};
    QByteArray input;
    for (const QString& variable : variables) {
        if (variable.startsWith(QLatin1Char('<')))
            input += variable.mid(1).toUtf8() + '\n';
        else
            arguments << QStringLiteral("-v") << variable;
    }
    arguments << QStringLiteral("-f") << QStringLiteral(THEATRE_SQL_DIR "/") + script;
    return run(QStringLiteral("psql"), arguments, environment, input);
}

QString hash_of(const QString& password)
{
    const Outcome outcome = run(QStringLiteral(THEATRE_EXECUTABLE), {QStringLiteral("--hash-password")},
                                QProcessEnvironment::systemEnvironment(), password.toUtf8() + '\n');
    return outcome.status == 0 ? outcome.err.trimmed() : QString();
}

// Every row the scripts write, so that a refused run is seen to have added nothing.
QString contents(Database& admin)
{
    return value_text(admin.execute(QStringLiteral(
        "SELECT concat_ws(' / ', (SELECT string_agg(email || ' ' || role, ', ') FROM users),"
        " (SELECT string_agg(name, ', ') FROM halls), (SELECT count(*) FROM seats),"
        " (SELECT string_agg(title, ', ') FROM shows), (SELECT string_agg(manager_name, ', ') FROM accounting))"))
        .at(0).at(0));
}

std::int64_t id_of(const RowRecord& row) { return std::get<std::int64_t>(row.at(0)); }

const QString ADMIN_EMAIL = QStringLiteral("smirnova@theatre.example");
const QString ADMIN_PASSWORD = QStringLiteral("Первый день, 2026!");
const QString A_HASH = QStringLiteral(
    "$argon2id$v=19$m=65536,t=2,p=1$RqLxvseAjl/e37GAgWLdHQ$KB4QkcjISyyG5mbh9cK7LqpQLf/75byXIqMzWSuHPJ0");

}  // namespace

class FirstDayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void from_empty_database_to_a_sale()
    {
        TestDatabase db;
        const QString hash = hash_of(ADMIN_PASSWORD);
        QVERIFY(hash.startsWith(QStringLiteral("$argon2id$")));
        const QStringList scripts[] = {
            {QStringLiteral("create_admin.sql"), QStringLiteral("email=") + ADMIN_EMAIL,
             QStringLiteral("name=Смирнова Елена Викторовна"), QStringLiteral("<") + hash},
            {QStringLiteral("add_hall.sql"), QStringLiteral("hall=Малая сцена"),
             QStringLiteral("rows=1-8:партер, 9-10:балкон:12"), QStringLiteral("seats=14")},
            {QStringLiteral("add_shows.sql"), QStringLiteral("shows=Чайка|Горе от ума, или нет"),
             QStringLiteral("accounting=Кузнецова О. П.")},
        };
        for (const QStringList& script : scripts) {
            const Outcome outcome = run_script(db, script.first(), script.mid(1));
            QVERIFY2(outcome.status == 0, qPrintable(outcome.err));
        }
        QCOMPARE(value_text(db.admin().execute(QStringLiteral(
                     "SELECT string_agg(format('%s %s-%s x%s', category, min_row, max_row, per_row), ', ' ORDER BY min_row)"
                     " FROM (SELECT category, min(row_number) AS min_row, max(row_number) AS max_row,"
                     "       max(seat_number) AS per_row, count(*) AS n FROM seats GROUP BY category) AS plan"
                     " WHERE n = (max_row - min_row + 1) * per_row"))
                     .at(0).at(0)),
                 QStringLiteral("партер 1-8 x14, балкон 9-10 x12"));

        // The administrator signs in on an administrator's login and adds a cashier.
        Database admin_desk;
        QVERIFY(admin_desk.connect(db.login_config(Login::administrator)));
        QVERIFY(!admin_desk.verify_password(ADMIN_EMAIL, ADMIN_PASSWORD + QLatin1Char(' ')));
        const auto administrator = admin_desk.verify_password(ADMIN_EMAIL, ADMIN_PASSWORD);
        QVERIFY(administrator);
        QCOMPARE(administrator->role, QStringLiteral("admin"));
        QCOMPARE(administrator->mid_name, QStringLiteral("Викторовна"));
        QVERIFY(admin_desk.add_user({.last_name = QStringLiteral("Волков"), .name = QStringLiteral("Андрей"),
                                     .mid_name = {}, .email = QStringLiteral("volkov@theatre.example"), .phone = {},
                                     .birthdate = std::nullopt, .password = QStringLiteral("касса-1"),
                                     .role = QStringLiteral("cashier")}));

        // The cashier signs in on a cashier's login, adds tickets from the lists and sells one.
        Database cashier_desk;
        QVERIFY(cashier_desk.connect(db.login_config(Login::cashier)));
        const auto cashier = cashier_desk.verify_password(QStringLiteral("volkov@theatre.example"), QStringLiteral("касса-1"));
        QVERIFY(cashier);
        QCOMPARE(cashier->role, QStringLiteral("cashier"));
        const Rows shows = cashier_desk.get_shows();
        const Rows halls = cashier_desk.get_halls();
        const Rows accounting = cashier_desk.get_accounting_list();
        QCOMPARE(shows.size(), 2u);
        QCOMPARE(halls.size(), 1u);
        QCOMPARE(accounting.size(), 1u);
        const Rows seats = cashier_desk.get_seats_by_hall(id_of(halls.at(0)));
        QCOMPARE(seats.size(), std::size_t{8 * 14 + 2 * 12});
        for (int i = 0; i < 2; ++i)
            QVERIFY(cashier_desk.add_ticket({.accounting_id = id_of(accounting.at(0)),
                                             .show_id = id_of(shows.at(0)), .seat_id = id_of(seats.at(i)),
                                             .event_datetime = QStringLiteral("2027-01-15 19:00"), .price = 1500,
                                             .status = QStringLiteral("доступен")}));
        const Rows tickets = cashier_desk.get_tickets({}, {});
        QCOMPARE(tickets.size(), 2u);
        QVERIFY(cashier_desk.sell_ticket(id_of(tickets.at(0)), cashier->user_id, QStringLiteral("карта")));
        QCOMPARE(cashier_desk.get_sales().size(), 1u);
        QCOMPARE(cashier_desk.get_tickets({}, QStringLiteral("продан")).size(), 1u);
    }

    void wrong_input_adds_nothing_data()
    {
        QTest::addColumn<QStringList>("script");  // the script, then its variables
        QTest::addColumn<QString>("reason");
        const QString email = QStringLiteral("email=new@theatre.example");
        const QString name = QStringLiteral("name=Орлов Дмитрий");
        QTest::newRow("admin: a password, not a hash")
            << QStringList{"create_admin.sql", email, name, "<admin123"} << "hash must be an argon2id hash";
        QTest::newRow("admin: bcrypt")
            << QStringList{"create_admin.sql", email, name, "<$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"}
            << "hash must be an argon2id hash";
        QTest::newRow("admin: argon2i")
            << QStringList{"create_admin.sql", email, name, "<" + QString(A_HASH).replace("argon2id", "argon2i")}
            << "hash must be an argon2id hash";
        QTest::newRow("admin: existing e-mail, other case")
            << QStringList{"create_admin.sql", "email=First@Theatre.Example", name, "<" + A_HASH}
            << "an account with the e-mail \"First@Theatre.Example\" exists already";
        QTest::newRow("admin: one word of name")
            << QStringList{"create_admin.sql", email, "name=Орлов", "<" + A_HASH} << "name must be";
        QTest::newRow("admin: four words of name")
            << QStringList{"create_admin.sql", email, "name=Орлов Дмитрий Ильич Второй", "<" + A_HASH} << "name must be";
        QTest::newRow("admin: the hash on the command line")
            << QStringList{"create_admin.sql", email, name, "hash=" + A_HASH, "<" + A_HASH} << "give no -v hash=";
        QTest::newRow("admin: no hash on standard input")
            << QStringList{"create_admin.sql", email, name} << "give the hash as the one line of standard input";
        QTest::newRow("admin: two hashes on standard input")
            << QStringList{"create_admin.sql", email, name, "<" + A_HASH, "<" + A_HASH}
            << "give the hash as the one line of standard input";
        QTest::newRow("admin: no e-mail") << QStringList{"create_admin.sql", name, "<" + A_HASH}
                                          << "give the account's e-mail";
        QTest::newRow("hall: rows overlap")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-5:партер,5-6:балкон", "seats=10"}
            << "rows: \"5-6:балкон\" repeats a row";
        QTest::newRow("hall: no category")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-5:партер,6-7", "seats=10"} << "rows: \"6-7\" is not";
        QTest::newRow("hall: rows downwards")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=5-1:партер", "seats=10"} << "rows: \"5-1:партер\" must run from row 1 or later upwards";
        QTest::newRow("hall: no seat count") << QStringList{"add_hall.sql", "hall=Новая", "rows=1-5:партер"}
                                             << "rows: \"1-5:партер\" says no number of seats";
        QTest::newRow("hall: empty rows") << QStringList{"add_hall.sql", "hall=Новая", "rows=0:партер", "seats=10"}
                                          << "rows: \"0:партер\" must run from row 1";
        QTest::newRow("hall: too many seats") << QStringList{"add_hall.sql", "hall=Новая", "rows=1:партер:501"}
                                              << "rows: \"1:партер:501\" gives 501 seats a row; a row has 1 to 500";
        QTest::newRow("hall: no seats in a block")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-2:партер:0", "seats=10"}
            << "rows: \"1-2:партер:0\" gives 0 seats a row; a row has 1 to 500";
        QTest::newRow("hall: no seats by default")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-2:партер,3:балкон:5", "seats=0"}
            << "rows: \"1-2:партер\" gives 0 seats a row; a row has 1 to 500";
        QTest::newRow("hall: existing name") << QStringList{"add_hall.sql", "hall=Первый зал", "rows=1:партер:5"}
                                             << "a hall named \"Первый зал\" exists already";
        QTest::newRow("shows: existing title") << QStringList{"add_shows.sql", "shows=Новая|Первый спектакль"}
                                               << "the show \"Первый спектакль\" is already";
        QTest::newRow("shows: title twice") << QStringList{"add_shows.sql", "shows=Новая|Новая"}
                                            << "the show \"Новая\" is already in the repertoire or given twice";
        QTest::newRow("shows: existing manager") << QStringList{"add_shows.sql", "shows=Новая", "accounting=Первый бухгалтер"}
                                                 << "the accounting record \"Первый бухгалтер\" exists";
        QTest::newRow("shows: nothing given") << QStringList{"add_shows.sql", "shows= | "} << "give shows=";
    }
    void wrong_input_adds_nothing()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, reason);
        TestDatabase db;
        for (const QStringList& first : {QStringList{"create_admin.sql", "email=first@theatre.example", "name=Первый Админ",
                                                     "<" + A_HASH},
                                         QStringList{"add_hall.sql", "hall=Первый зал", "rows=1:партер:3"},
                                         QStringList{"add_shows.sql", "shows=Первый спектакль", "accounting=Первый бухгалтер"}})
            QCOMPARE(run_script(db, first.first(), first.mid(1)).status, 0);
        const QString before = contents(db.admin());
        const Outcome outcome = run_script(db, script.first(), script.mid(1));
        QCOMPARE(outcome.status, 3);  // psql's status for a failed script under ON_ERROR_STOP
        QVERIFY2(outcome.err.contains(QStringLiteral("ERROR:  ") + reason), qPrintable(outcome.err));
        QCOMPARE(contents(db.admin()), before);
    }

    // The costs that sign-in verifies: up to libsodium's moderate one (256 MiB, 256 MiB times
    // 3 passes of work, 16 lanes), and no less than Argon2 takes at all.
    void hash_cost_as_sign_in_allows_data()
    {
        QTest::addColumn<QString>("cost");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the program's own") << "m=65536,t=2,p=1" << true;
        QTest::newRow("the most memory and work") << "m=262144,t=3,p=1" << true;
        QTest::newRow("less memory, more passes") << "m=131072,t=6,p=1" << true;
        QTest::newRow("the most lanes") << "m=65536,t=2,p=16" << true;
        QTest::newRow("the least") << "m=8,t=1,p=1" << true;
        QTest::newRow("a KiB more memory") << "m=262145,t=1,p=1" << false;
        QTest::newRow("a pass more work") << "m=131072,t=7,p=1" << false;
        QTest::newRow("a lane more") << "m=65536,t=2,p=17" << false;
        QTest::newRow("no passes") << "m=65536,t=0,p=1" << false;
        QTest::newRow("no lanes") << "m=65536,t=2,p=0" << false;
        QTest::newRow("less memory than its lanes need") << "m=64,t=2,p=16" << false;
        QTest::newRow("memory beyond ten digits") << "m=10000000000,t=1,p=1" << false;
    }
    void hash_cost_as_sign_in_allows()
    {
        QFETCH(QString, cost);
        QFETCH(bool, accepted);
        TestDatabase db;
        const QString hash = QString(A_HASH).replace(QStringLiteral("m=65536,t=2,p=1"), cost);
        const Outcome outcome = run_script(db, QStringLiteral("create_admin.sql"),
                                           {QStringLiteral("email=new@theatre.example"), QStringLiteral("name=Орлов Дмитрий"),
                                            QLatin1Char('<') + hash});
        QVERIFY2((outcome.status == 0) == accepted, qPrintable(outcome.err));
        const QString stored = QStringLiteral("SELECT count(*) FROM users WHERE password_hash = $1");
        QCOMPARE(value_text(db.admin().execute(stored, {hash}).at(0).at(0)), accepted ? QStringLiteral("1") : QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(FirstDayTest)
#include "test_first_day.moc"
