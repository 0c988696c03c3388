// A theatre's own database made only with the shipped scripts, without the demo data:
// the first administrator from a hash of `theatre --hash-password`, a hall described in a
// line, shows and accounting records. The new administrator must be able to sign in, add
// a cashier, add tickets and sell one; a wrong description must add nothing.
#include "db/password_hash.h"
#include "tests/support/sql_script.h"
#include "tests/support/test_database.h"

#include <QtTest>

#include <memory>

using Login = TestDatabase::Login;

namespace {

// psql as the database's superuser, running one of the shipped scripts with -v variables;
// an entry "<text" is given as a line on standard input instead, as the shell's <file.
ProgramOutcome run_script(const TestDatabase& db, const QString& script, const QStringList& variables)
{
    // Callers keep a script and its arguments in one QStringList and pass first() and mid(1), so
    // entry 0 must be the file name and the rest stay in the order given.
    return run_sql_script(db.admin_config(), script, variables);
}

// Runs the real program instead of calling the hashing function, so the stored hash takes the path
// an administrator would use. A non-zero exit status gives an empty string, which the caller's
// startsWith check then reports as a failure.
QString hash_of(const QString& password)
{
    // The password travels as one UTF-8 line on standard input, so it is not among the program's
    // arguments. THEATRE_EXECUTABLE must expand to a string literal, because QStringLiteral
    // accepts nothing else.
    const ProgramOutcome outcome = run_program(QStringLiteral(THEATRE_EXECUTABLE), {QStringLiteral("--hash-password")},
                                               QProcessEnvironment::systemEnvironment(), password.toUtf8() + '\n');
    // Trimming drops the line end after the hash, which would otherwise be carried into the "<"
    // entry built from it.
    return outcome.status == 0 ? outcome.output.trimmed() : QString();
}

// Every row the scripts write, so that a refused run is seen to have added nothing.
QString contents(Database& admin)
{
    // string_agg over no rows is NULL and concat_ws skips it, while count gives 0, so empty tables
    // still make a valid text. With the one hall of wrong_input_adds_nothing the tail reads "5
    // tickets, 1 performances": three seats in row 1 and two in row 2, at one time.
    return value_text(admin.execute(QStringLiteral(
        "SELECT concat_ws(' / ', (SELECT string_agg(email || ' ' || role, ', ') FROM users),"
        " (SELECT string_agg(name, ', ') FROM halls), (SELECT count(*) FROM seats),"
        " (SELECT string_agg(title, ', ') FROM shows), (SELECT string_agg(manager_name, ', ') FROM accounting),"
        " (SELECT count(*) || ' tickets, ' || count(DISTINCT event_datetime) || ' performances' FROM tickets))"))
        .at(0).at(0));
}

// Relies on the id being the first column of the row. std::get throws std::bad_variant_access if
// that column holds another type, so reordering a gateway query's columns shows up here.
std::int64_t id_of(const RowRecord& row) { return std::get<std::int64_t>(row.at(0)); }

// Given to create_admin.sql and later to verify_password; both must use the same address for the
// sign-in to succeed.
const QString ADMIN_EMAIL = QStringLiteral("smirnova@theatre.example");
// Cyrillic letters, a space and punctuation must come through standard input, UTF-8 and hashing
// unchanged, or the sign-in below fails.
const QString ADMIN_PASSWORD = QStringLiteral("Первый день, 2026!");
// Used where no test signs in with the account. Tests edit it with replace, so "argon2id" and
// "m=65536,t=2,p=1" must stay spelled exactly like this; otherwise replace finds nothing and the
// edited cases silently run with the unchanged hash.
const QString A_HASH = QStringLiteral(
    "$argon2id$v=19$m=65536,t=2,p=1$RqLxvseAjl/e37GAgWLdHQ$KB4QkcjISyyG5mbh9cK7LqpQLf/75byXIqMzWSuHPJ0");

}  // namespace

// Scripts act through run_script as the superuser, and results are read through db.admin() or
// through a gateway on an ordinary login. Tests make their own TestDatabase, except the
// wrong_input_adds_nothing rows, which share first_day_ because a refused run must leave it
// unchanged.
class FirstDayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The steps depend on each other in this order: the scripts create the administrator, the hall
    // and the lists, the administrator creates the cashier, and the cashier needs the hall, show
    // and accounting record to add a ticket and then sell it.
    void from_empty_database_to_a_sale()
    {
        TestDatabase db;
        // An empty result from hash_of fails the next check, before any script is run with it.
        const QString hash = hash_of(ADMIN_PASSWORD);
        QVERIFY(hash.startsWith(QStringLiteral("$argon2id$")));
        // The third word of the name is expected back as mid_name. A block without its own seat
        // count takes seats=14, while the balcony's own 12 overrides it. Titles are split at "|"
        // and not at commas, so the second title keeps its comma and two shows are made.
        const QStringList scripts[] = {
            {QStringLiteral("create_admin.sql"), QStringLiteral("email=") + ADMIN_EMAIL,
             QStringLiteral("name=Смирнова Елена Викторовна"), QStringLiteral("<") + hash},
            {QStringLiteral("add_hall.sql"), QStringLiteral("hall=Малая сцена"),
             QStringLiteral("rows=1-8:партер, 9-10:балкон:12"), QStringLiteral("seats=14")},
            {QStringLiteral("add_shows.sql"), QStringLiteral("shows=Чайка|Горе от ума, или нет"),
             QStringLiteral("accounting=Кузнецова О. П.")},
        };
        // QVERIFY2 returns from the test at the first script that fails, with the script's output
        // as the message, so later steps never run on a half-filled database.
        for (const QStringList& script : scripts) {
            const ProgramOutcome outcome = run_script(db, script.first(), script.mid(1));
            QVERIFY2(outcome.status == 0, qPrintable(outcome.output));
        }
        // Rebuilds the hall's plan from its seats. The WHERE keeps a category only if its
        // rectangle of rows and seats is full: 8 rows of 14 make 112 and 2 rows of 12 make 24. A
        // missing or extra seat drops the category from the text and the comparison fails.
        QCOMPARE(value_text(db.admin().execute(QStringLiteral(
                     "SELECT string_agg(format('%s %s-%s x%s', category, min_row, max_row, per_row), ', ' ORDER BY min_row)"
                     " FROM (SELECT category, min(row_number) AS min_row, max(row_number) AS max_row,"
                     "       max(seat_number) AS per_row, count(*) AS n FROM seats GROUP BY category) AS plan"
                     " WHERE n = (max_row - min_row + 1) * per_row"))
                     .at(0).at(0)),
                 QStringLiteral("партер 1-8 x14, балкон 9-10 x12"));

        // The administrator signs in on an administrator's login and adds a cashier.
        Database admin_desk;
        // Connecting uses the server login of the administrators; verify_password afterwards
        // checks the theatre account. Both are needed, and they are separate credentials.
        QVERIFY(admin_desk.connect(db.login_config(Login::administrator)));
        // One trailing space must be enough to refuse the password, which shows that sign-in does
        // not trim what was typed.
        QVERIFY(!admin_desk.verify_password(ADMIN_EMAIL, ADMIN_PASSWORD + QLatin1Char(' ')));
        const auto administrator = admin_desk.verify_password(ADMIN_EMAIL, ADMIN_PASSWORD);
        QVERIFY(administrator);
        QCOMPARE(administrator->role, QStringLiteral("admin"));
        // Shows that the script split the full name in the order last name, name, middle name.
        QCOMPARE(administrator->mid_name, QStringLiteral("Викторовна"));
        // The password is handed over as plain text, and the cashier's sign-in below succeeds only
        // if add_user stored something that verify_password accepts. Middle name, phone and birth
        // date are left empty to show that they are optional.
        QVERIFY(admin_desk.add_user({.last_name = QStringLiteral("Волков"), .name = QStringLiteral("Андрей"),
                                     .mid_name = {}, .email = QStringLiteral("volkov@theatre.example"), .phone = {},
                                     .birthdate = std::nullopt, .password = QStringLiteral("касса-1"),
                                     .role = QStringLiteral("cashier")}));

        // The cashier signs in on a cashier's login, adds tickets from the lists and sells one.
        Database cashier_desk;
        // A second connection to the same database, so it sees the account only because the
        // administrator's change was committed.
        QVERIFY(cashier_desk.connect(db.login_config(Login::cashier)));
        const auto cashier = cashier_desk.verify_password(QStringLiteral("volkov@theatre.example"), QStringLiteral("касса-1"));
        QVERIFY(cashier);
        QCOMPARE(cashier->role, QStringLiteral("cashier"));
        // These three lists supply the ids a ticket needs. The sizes are checked before at(0) is
        // used on them.
        const Rows shows = cashier_desk.get_shows();
        const Rows halls = cashier_desk.get_halls();
        const Rows accounting = cashier_desk.get_accounting_list();
        QCOMPARE(shows.size(), 2u);
        QCOMPARE(halls.size(), 1u);
        QCOMPARE(accounting.size(), 1u);
        const Rows seats = cashier_desk.get_seats_by_hall(id_of(halls.at(0)));
        // 8 rows of 14 and 2 rows of 12 make 136 seats.
        QCOMPARE(seats.size(), std::size_t{8 * 14 + 2 * 12});
        // The two tickets differ only in their seat: show, accounting record, time and price are
        // the same.
        for (int i = 0; i < 2; ++i)
            QVERIFY(cashier_desk.add_ticket({.accounting_id = id_of(accounting.at(0)),
                                             .show_id = id_of(shows.at(0)), .seat_id = id_of(seats.at(i)),
                                             .event_datetime = QStringLiteral("2027-01-15 19:00"), .price = 1500,
                                             .status = QStringLiteral("доступен")}));
        // Empty filters select by neither show nor status, so both tickets come back.
        const Rows tickets = cashier_desk.get_tickets({}, {});
        QCOMPARE(tickets.size(), 2u);
        // The id of the signed-in account goes in as the sale's user, so the sale depends on the
        // sign-in above.
        QVERIFY(cashier_desk.sell_ticket(id_of(tickets.at(0)), cashier->user_id, QStringLiteral("карта")));
        QCOMPARE(cashier_desk.get_sales().size(), 1u);
        // Filtering by the sold status finds one of the two tickets, so the sale left the other
        // one alone.
        QCOMPARE(cashier_desk.get_tickets({}, QStringLiteral("продан")).size(), 1u);
    }

    // Every seat of the hall at every time, priced by its category, each ticket's creation
    // in the audit trail, and a report per performance and category.
    void performances_on_sale()
    {
        TestDatabase db;
        // The main hall gets 2 rows of 3 and one of 2, which is 6 seats in one category and 2 in
        // the other. The small hall gets 4 in one category. These counts return in the expected
        // texts below.
        for (const QStringList& script :
             {QStringList{"add_hall.sql", "hall=Основная сцена", "rows=1-2:партер,3:балкон:2", "seats=3"},
              QStringList{"add_hall.sql", "hall=Малая сцена", "rows=1:партер:4"},
              QStringList{"add_shows.sql", "shows=Вишнёвый сад|Чайка", "accounting=Кузнецова О. П.|Волков А. Н."}})
            QCOMPARE(run_script(db, script.first(), script.mid(1)).status, 0);
        // The times are given latest first and the report is expected in time order. Spaces around
        // a colon or after a comma are accepted, and so is a price for a category that this hall
        // does not have; it simply makes no tickets.
        const ProgramOutcome outcome = run_script(
            db, QStringLiteral("add_performances.sql"),
            {"show=Чайка", "hall=Основная сцена", "times=2027-01-11 19:00, 2027-01-10 12:00",
             "prices=балкон : 700.5, партер:1500, ложа:3000", "accounting=Волков А. Н."});
        QVERIFY2(outcome.status == 0, qPrintable(outcome.output));
        // Skips the two heading lines of psql's table and takes the four rows: two times by two
        // categories. simplified() then folds the column padding and line ends into single spaces,
        // so column widths do not matter.
        const QString report = QStringList(outcome.output.split(QLatin1Char('\n')).mid(2, 4)).join(QLatin1Char('\n'));
        QCOMPARE(report.simplified(), QStringLiteral("2027-01-10 12:00 | партер | 6 | 1500.00 "
                                                     "2027-01-10 12:00 | балкон | 2 | 700.50 "
                                                     "2027-01-11 19:00 | партер | 6 | 1500.00 "
                                                     "2027-01-11 19:00 | балкон | 2 | 700.50"));
        // The other hall may play at the same time.
        QCOMPARE(run_script(db, QStringLiteral("add_performances.sql"),
                            {"show=Вишнёвый сад", "hall=Малая сцена", "times=2027-01-10 12:00", "prices=партер:0",
                             "accounting=Кузнецова О. П."}).status, 0);
        // One line per hall, show, time, category and price. The accounting name is not grouped
        // by, so min() picks one to print. The free performance must appear with price 0.00, since
        // zero is an accepted price.
        QCOMPARE(value_text(db.admin().execute(QStringLiteral(
                     "SELECT string_agg(line, '; ' ORDER BY line) FROM ("
                     "  SELECT format('%s %s %s %s x%s %s %s', h.name, sh.title, t.event_datetime, se.category, count(*),"
                     "                t.price, min(a.manager_name)) AS line"
                     "  FROM tickets t JOIN seats se USING (seat_id) JOIN halls h USING (hall_id)"
                     "  JOIN shows sh USING (show_id) JOIN accounting a USING (accounting_id)"
                     "  WHERE t.status = 'доступен'"
                     "  GROUP BY h.name, sh.title, t.event_datetime, se.category, t.price) AS made"))
                     .at(0).at(0)),
                 QStringLiteral("Малая сцена Вишнёвый сад 2027-01-10 12:00:00 партер x4 0.00 Кузнецова О. П.; "
                                "Основная сцена Чайка 2027-01-10 12:00:00 балкон x2 700.50 Волков А. Н.; "
                                "Основная сцена Чайка 2027-01-10 12:00:00 партер x6 1500.00 Волков А. Н.; "
                                "Основная сцена Чайка 2027-01-11 19:00:00 балкон x2 700.50 Волков А. Н.; "
                                "Основная сцена Чайка 2027-01-11 19:00:00 партер x6 1500.00 Волков А. Н."));
        // Two performances of 8 seats and one of 4 make 20 tickets. The join counts pairs, so a
        // ticket without its audit entry lowers the number and a doubled entry raises it.
        QCOMPARE(value_text(db.admin().execute(QStringLiteral(
                     "SELECT count(*) FROM tickets t JOIN audit_log a"
                     " ON a.table_name = 'tickets' AND a.operation = 'INSERT' AND a.row_key = t.ticket_id"))
                     .at(0).at(0)),
                 QStringLiteral("20"));
    }

    // The rows aim at one mistake each, with the other values acceptable, so that the expected
    // message can come only from that mistake. An entry starting with "<" is sent on standard
    // input.
    void wrong_input_adds_nothing_data()
    {
        QTest::addColumn<QStringList>("script");  // the script, then its variables
        // Compared as the start of the message right after "ERROR:  ", so a row may give only the
        // beginning of a long message.
        QTest::addColumn<QString>("reason");
        const QString email = QStringLiteral("email=new@theatre.example");
        const QString name = QStringLiteral("name=Орлов Дмитрий");
        QTest::newRow("admin: a password, not a hash")
            << QStringList{"create_admin.sql", email, name, "<admin123"} << "hash must be an argon2id hash";
        QTest::newRow("admin: bcrypt")
            << QStringList{"create_admin.sql", email, name, "<$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"}
            << "hash must be an argon2id hash";
        // The replacement works on a copy of the constant. Only the algorithm's name changes, so
        // salt, digest and cost cannot be the reason for the refusal.
        QTest::newRow("admin: argon2i")
            << QStringList{"create_admin.sql", email, name, "<" + QString(A_HASH).replace("argon2id", "argon2i")}
            << "hash must be an argon2id hash";
        // The shared database holds this address in lower case, so the match must ignore case,
        // while the message repeats the spelling that was given.
        QTest::newRow("admin: existing e-mail, other case")
            << QStringList{"create_admin.sql", "email=First@Theatre.Example", name, "<" + A_HASH}
            << "an account with the e-mail \"First@Theatre.Example\" exists already";
        // Names of two and three words are accepted elsewhere in these tests; one word here and
        // four in the next row are just outside that range.
        QTest::newRow("admin: one word of name")
            << QStringList{"create_admin.sql", email, "name=Орлов", "<" + A_HASH} << "name must be";
        QTest::newRow("admin: four words of name")
            << QStringList{"create_admin.sql", email, "name=Орлов Дмитрий Ильич Второй", "<" + A_HASH} << "name must be";
        // A valid hash is also on standard input, so the variable alone causes the refusal.
        QTest::newRow("admin: the hash on the command line")
            << QStringList{"create_admin.sql", email, name, "hash=" + A_HASH, "<" + A_HASH} << "give no -v hash=";
        QTest::newRow("admin: no hash on standard input")
            << QStringList{"create_admin.sql", email, name} << "give the hash as the one line of standard input";
        QTest::newRow("admin: two hashes on standard input")
            << QStringList{"create_admin.sql", email, name, "<" + A_HASH, "<" + A_HASH}
            << "give the hash as the one line of standard input";
        QTest::newRow("admin: no e-mail") << QStringList{"create_admin.sql", name, "<" + A_HASH}
                                          << "give the account's e-mail";
        // Row 5 belongs to both blocks, and the message names the later one.
        QTest::newRow("hall: rows overlap")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-5:партер,5-6:балкон", "seats=10"}
            << "rows: \"5-6:балкон\" repeats a row";
        QTest::newRow("hall: no category")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-5:партер,6-7", "seats=10"} << "rows: \"6-7\" is not";
        QTest::newRow("hall: rows downwards")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=5-1:партер", "seats=10"} << "rows: \"5-1:партер\" must run from row 1 or later upwards";
        // Without seats= there is no default, so a block must carry its own count.
        QTest::newRow("hall: no seat count") << QStringList{"add_hall.sql", "hall=Новая", "rows=1-5:партер"}
                                             << "rows: \"1-5:партер\" says no number of seats";
        QTest::newRow("hall: empty rows") << QStringList{"add_hall.sql", "hall=Новая", "rows=0:партер", "seats=10"}
                                          << "rows: \"0:партер\" must run from row 1";
        // 501 is one above the largest row that is allowed.
        QTest::newRow("hall: too many seats") << QStringList{"add_hall.sql", "hall=Новая", "rows=1:партер:501"}
                                              << "rows: \"1:партер:501\" gives 501 seats a row; a row has 1 to 500";
        // The block's own 0 must be refused and not be taken as "not given", which would fall back
        // on the default of 10.
        QTest::newRow("hall: no seats in a block")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-2:партер:0", "seats=10"}
            << "rows: \"1-2:партер:0\" gives 0 seats a row; a row has 1 to 500";
        // The second block has its own 5, so the default of 0 matters only for the first block,
        // and that is the one the message names.
        QTest::newRow("hall: no seats by default")
            << QStringList{"add_hall.sql", "hall=Новая", "rows=1-2:партер,3:балкон:5", "seats=0"}
            << "rows: \"1-2:партер\" gives 0 seats a row; a row has 1 to 500";
        QTest::newRow("hall: existing name") << QStringList{"add_hall.sql", "hall=Первый зал", "rows=1:партер:5"}
                                             << "a hall named \"Первый зал\" exists already";
        // The first title is new and acceptable, so this also shows that the whole run is undone:
        // the new title must not remain.
        QTest::newRow("shows: existing title") << QStringList{"add_shows.sql", "shows=Новая|Первый спектакль"}
                                               << "the show \"Первый спектакль\" is already";
        QTest::newRow("shows: title twice") << QStringList{"add_shows.sql", "shows=Новая|Новая"}
                                            << "the show \"Новая\" is already in the repertoire or given twice";
        QTest::newRow("shows: existing manager") << QStringList{"add_shows.sql", "shows=Новая", "accounting=Первый бухгалтер"}
                                                 << "the accounting record \"Первый бухгалтер\" exists";
        // Titles made only of blanks count as no titles at all.
        QTest::newRow("shows: nothing given") << QStringList{"add_shows.sql", "shows= | "} << "give shows=";
        // add_performances.sql: one good value each, then one thing wrong.
        const QStringList performance = {"add_performances.sql", "show=Первый спектакль", "hall=Первый зал",
                                         "times=2027-03-02 19:00", "prices=партер:1000,балкон:500",
                                         "accounting=Первый бухгалтер"};
        // Returns a changed copy, so the rows cannot affect each other. The index follows the list
        // above: 1 show, 2 hall, 3 times, 4 prices, 5 accounting; entry 0 is the script's name.
        const auto with = [&](int index, const QString& value) {
            QStringList changed = performance;
            changed[index] = value;
            return changed;
        };
        QTest::newRow("performances: unknown show") << with(1, "show=Гамлет") << "show: \"Гамлет\" is not in the repertoire";
        QTest::newRow("performances: unknown hall") << with(2, "hall=Большой зал") << "hall: \"Большой зал\" is not a hall";
        QTest::newRow("performances: unknown accounting")
            << with(5, "accounting=Никто") << "accounting: \"Никто\" is not an accounting record";
        // The shared setup inserts this name twice, so the name cannot tell which record is meant
        // and the script must not pick one.
        QTest::newRow("performances: an accounting name held twice")
            << with(5, "accounting=Смирнова О.") << "accounting: \"Смирнова О.\" names 2 rows of accounting";
        // The hall's second row is in that category, so its seats would have no price. The
        // opposite, a price for a category the hall lacks, is accepted in performances_on_sale.
        QTest::newRow("performances: a category without a price")
            << with(4, "prices=партер:1000") << "prices: no price for the category \"балкон\" of the hall \"Первый зал\"";
        // The balcony's price stays good, so the message must name the other category. The last,
        // empty value makes the entry "партер:" and must not be read as zero.
        for (const char* price : {"-1", "NaN", "Infinity", "1e3", "12.345", "100000000", "бесплатно", ""})
            QTest::newRow(qPrintable(QStringLiteral("performances: price \"%1\"").arg(price)))
                << with(4, QStringLiteral("prices=партер:%1,балкон:500").arg(price))
                << QStringLiteral("prices: \"%1\" for \"партер\" is not a finite number of at least zero").arg(price);
        QTest::newRow("performances: a category twice")
            << with(4, "prices=партер:1000,балкон:500,партер:900") << "prices: the category \"партер\" is given twice";
        QTest::newRow("performances: no category") << with(4, "prices=1000") << "prices: \"1000\" is not category:price";
        // A good time stands before the bad one, so the refusal must also cover the performance
        // that could have been made.
        for (const char* time : {"2027-02-30 19:00", "2027-03-02 25:00", "2027-03-02", "02.03.2027 19:00", "завтра"})
            QTest::newRow(qPrintable(QStringLiteral("performances: time \"%1\"").arg(time)))
                << with(3, QStringLiteral("times=2027-03-03 19:00,%1").arg(time))
                << QStringLiteral("times: \"%1\" is not a time YYYY-MM-DD HH:MM").arg(time);
        QTest::newRow("performances: a time twice")
            << with(3, "times=2027-03-02 19:00, 2027-03-02 19:00") << "times: \"2027-03-02 19:00\" is given twice";
        // The first time is free and the second was filled by the shared setup, so tickets for the
        // free one must not be left behind either.
        QTest::newRow("performances: a time that has tickets")
            << with(3, "times=2027-03-02 19:00,2027-03-01 19:00")
            << "times: the hall \"Первый зал\" already has tickets at 2027-03-01 19:00";
        QTest::newRow("performances: nothing given") << QStringList{"add_performances.sql", "show=Первый спектакль"}
                                                     << "give show=";
    }
    // Runs the script once and expects psql's script-error status, the row's message, and the same
    // contents as before the run.
    void wrong_input_adds_nothing()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, reason);
        // Each case adds nothing (checked below), so they all start from one database.
        if (!first_day_) {
            // Made by whichever row runs first, so a single row chosen on the command line works
            // too.
            first_day_ = std::make_unique<TestDatabase>();
            // add_performances.sql comes last because it looks up the hall, show and accounting
            // record that the earlier scripts create.
            for (const QStringList& first :
                 {QStringList{"create_admin.sql", "email=first@theatre.example", "name=Первый Админ", "<" + A_HASH},
                  QStringList{"add_hall.sql", "hall=Первый зал", "rows=1:партер:3,2:балкон:2"},
                  QStringList{"add_shows.sql", "shows=Первый спектакль", "accounting=Первый бухгалтер"},
                  QStringList{"add_performances.sql", "show=Первый спектакль", "hall=Первый зал", "times=2027-03-01 19:00",
                              "prices=партер:1000,балкон:500", "accounting=Первый бухгалтер"}})
                QCOMPARE(run_script(*first_day_, first.first(), first.mid(1)).status, 0);
            // Two records of one name, as a theatre's own data may hold.
            first_day_->admin().execute(
                QStringLiteral("INSERT INTO accounting (manager_name) VALUES ('Смирнова О.'), ('Смирнова О.')"));
        }
        TestDatabase& db = *first_day_;
        // Taken after the setup and just before the run, so the later comparison covers this row's
        // script alone.
        const QString before = contents(db.admin());
        const ProgramOutcome outcome = run_script(db, script.first(), script.mid(1));
        QCOMPARE(outcome.status, 3);  // psql's status for a failed script under ON_ERROR_STOP
        // psql prints two spaces after "ERROR:". Requiring the reason directly behind them keeps a
        // match elsewhere in the output from passing.
        QVERIFY2(outcome.output.contains(QStringLiteral("ERROR:  ") + reason), qPrintable(outcome.output));
        QCOMPARE(contents(db.admin()), before);
    }

    // The costs that sign-in verifies: up to libsodium's moderate one (256 MiB, 256 MiB times
    // 3 passes of work, 16 lanes), and no less than Argon2 takes at all.
    void hash_cost_as_sign_in_allows_data()
    {
        // Replaces the cost part of A_HASH, so it must keep the form m=…,t=…,p=… with memory in
        // KiB.
        QTest::addColumn<QString>("cost");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the program's own") << "m=65536,t=2,p=1" << true;
        // 262144 KiB is 256 MiB, and times 3 passes that is 786432, the upper limit of both memory
        // and work.
        QTest::newRow("the most memory and work") << "m=262144,t=3,p=1" << true;
        // 131072 times 6 is again 786432, so more passes are allowed when memory shrinks to match.
        QTest::newRow("less memory, more passes") << "m=131072,t=6,p=1" << true;
        QTest::newRow("the most lanes") << "m=65536,t=2,p=16" << true;
        // Argon2 needs at least 8 KiB for each lane, so one lane with 8 KiB is the lower edge.
        QTest::newRow("the least") << "m=8,t=1,p=1" << true;
        // With one pass the work is far below its limit, so only the memory limit can refuse it.
        QTest::newRow("a KiB more memory") << "m=262145,t=1,p=1" << false;
        // 131072 times 7 is 917504, above 786432, while the memory alone would be allowed.
        QTest::newRow("a pass more work") << "m=131072,t=7,p=1" << false;
        QTest::newRow("a lane more") << "m=65536,t=2,p=17" << false;
        QTest::newRow("no passes") << "m=65536,t=0,p=1" << false;
        QTest::newRow("no lanes") << "m=65536,t=2,p=0" << false;
        // 16 lanes need 8 times 16, that is 128 KiB, and 64 is half of that.
        QTest::newRow("less memory than its lanes need") << "m=64,t=2,p=16" << false;
        // The value does not fit a 32-bit integer, and it must end in a refusal like the other
        // excessive costs.
        QTest::newRow("memory beyond ten digits") << "m=10000000000,t=1,p=1" << false;
    }
    void hash_cost_as_sign_in_allows()
    {
        QFETCH(QString, cost);
        QFETCH(bool, accepted);
        // A new database per row, because accepted rows leave an account with the same e-mail.
        TestDatabase db;
        // Salt and digest stay the same, so the rows differ in nothing but the cost.
        const QString hash = QString(A_HASH).replace(QStringLiteral("m=65536,t=2,p=1"), cost);
        const ProgramOutcome outcome = run_script(db, QStringLiteral("create_admin.sql"),
                                           {QStringLiteral("email=new@theatre.example"), QStringLiteral("name=Орлов Дмитрий"),
                                            QLatin1Char('<') + hash});
        QVERIFY2((outcome.status == 0) == accepted, qPrintable(outcome.output));
        const QString stored = QStringLiteral("SELECT count(*) FROM users WHERE password_hash = $1");
        // Looks for the exact text that was given: an accepted hash must be stored unchanged once,
        // and a refused one not at all.
        QCOMPARE(value_text(db.admin().execute(stored, {hash}).at(0).at(0)), accepted ? QStringLiteral("1") : QStringLiteral("0"));
    }

private:
    // Filled by the first wrong_input_adds_nothing row and kept for the rest of them. Other tests
    // must not write to it, as those rows rely on its exact contents.
    std::unique_ptr<TestDatabase> first_day_;
};

// Runs the tests under a QCoreApplication, so no display is needed. The generated .moc is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FirstDayTest)
#include "test_first_day.moc"
