// `theatre --rehash-passwords` against a theatre's database: passwords stored as typed
// become argon2id hashes with which every account still signs in, other "$scheme$" values
// stay, accounts whose rows break a rule of the table are listed and keep theirs, the copies
// of passwords in the theatre's own JSON audit rows go, and nothing secret is printed or
// reaches the server's log.
#include "db/password_hash.h"
#include "tests/accounts/accounts_fixture.h"
#include "tests/app/program_run.h"
#include "tests/support/test_database.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

struct Stored {
    const char* email;
    const char* value;                 // password_hash as the theatre left it; null: an argon2id hash of `password`
    const char* password;              // what its owner types
    StoredPasswordForm form;           // what the value is to sign-in before the command
};

const std::vector<Stored> ACCOUNTS = {
    {"plain@t.local", "Kassa-2026", "Kassa-2026", StoredPasswordForm::plain},
    {"blanks@t.local", " Сцена 1 ", " Сцена 1 ", StoredPasswordForm::plain},
    {"quote@t.local", R"(a"b\c{})", R"(a"b\c{})", StoredPasswordForm::plain},
    {"hashed@t.local", nullptr, "already-hashed", StoredPasswordForm::argon2id_hash},
    {"bcrypt@t.local", "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy", "", StoredPasswordForm::other_scheme},
    // Looks like a scheme, so sign-in never took it as a password: it must not become one.
    {"dollar@t.local", "$ecret$word", "$ecret$word", StoredPasswordForm::other_scheme},
    // argon2id at a cost sign-in refuses.
    {"costly@t.local", "$argon2id$v=19$m=4194304,t=3,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA",
     "", StoredPasswordForm::other_scheme},
};

// Audit rows of the theatre's own trail, with the two JSON columns it kept whole rows in.
struct AuditRow {
    const char* table;
    const char* data;           // jsonb column; null for none
    const char* text;           // json column, as written
    const char* expected_data;  // after the command; null: unchanged
    const char* expected_text;
};

const std::vector<AuditRow> AUDIT_ROWS = {
    {"users", R"({"user_id": 1, "email": "plain@t.local", "password_hash": "Kassa-2026", "role": "cashier"})",
     R"({"email":"plain@t.local",  "password_hash":"Kassa-2026", "phone":null})",
     R"({"user_id": 1, "email": "plain@t.local", "role": "cashier", "password_hash_removed": true})",
     R"({"email": "plain@t.local", "phone": null, "password_hash_removed": true})"},
    {"quillon_dz.users", R"({"password_hash": "$2b$10$xyz", "email": "bcrypt@t.local"})", nullptr,
     R"({"email": "bcrypt@t.local", "password_hash_removed": true})", nullptr},
    // Not a users row, not an object, or no password in it: left as it is, to the byte.
    {"tickets", R"({"ticket_id": 7, "password_hash": "kept"})", R"({"ticket_id":7,"password_hash":"kept"})", nullptr,
     nullptr},
    {"users", R"({"user_id": 2, "is_active": false})", R"(  {"user_id":2}  )", nullptr, nullptr},
    {"users", R"(["password_hash", "x"])", R"("password_hash")", nullptr, nullptr},
    // Copies at any depth: the old and the new row of one change, and rows in an array, one of
    // them with a password whose value is itself an object (it goes whole, one copy).
    {"users",
     R"({"old": {"email": "plain@t.local", "password_hash": "Kassa-2025"}, "new": {"email": "plain@t.local", "password_hash": "Kassa-2026"}})",
     R"([{"password_hash": "x", "rows": [{"password_hash": {"password_hash": "y"}}, 7]}])",
     R"({"old": {"email": "plain@t.local", "password_hash_removed": true}, "new": {"email": "plain@t.local", "password_hash_removed": true}})",
     R"([{"rows": [{"password_hash_removed": true}, 7], "password_hash_removed": true}])"},
};

QString text_or_null(const Value& value) { return is_null(value) ? QString() : value_text(value); }

// Every row of users and audit_log as JSON text, to tell that nothing changed.
QString whole_content(Database& admin)
{
    return text_or_null(
        admin
            .execute(QStringLiteral(
                "SELECT (SELECT jsonb_agg(to_jsonb(u) ORDER BY user_id) FROM users u)::text"
                " || (SELECT jsonb_agg(to_jsonb(a) || jsonb_build_object('row_text', row_text::text) ORDER BY log_id)"
                " FROM audit_log a)::text"))
            .at(0)
            .at(0));
}

// A theatre's database: accounts stored in every form, an audit log with JSON columns of
// its own, and its own trigger that keeps the whole old and new rows there on every update
// of users. Another trigger notes the deadlines of the session that updates an account.
// The `setup` statements run last.
class TheatreDatabase {
public:
    explicit TheatreDatabase(const QStringList& setup = {})
    {
        Database& admin = db_.admin();
        for (const Stored& account : ACCOUNTS)
            insert_account(admin, {.last_name = QStringLiteral("Иванова"),
                                   .name = QStringLiteral("Анна"),
                                   .mid_name = Value(),
                                   .email = QString::fromUtf8(account.email),
                                   .stored_password = account.value
                                                          ? QString::fromUtf8(account.value)
                                                          : QString::fromLatin1(hash_password(QString::fromUtf8(account.password)))});
        admin.execute(QStringLiteral("ALTER TABLE audit_log ADD COLUMN row_data jsonb, ADD COLUMN row_text json"));
        for (const AuditRow& row : AUDIT_ROWS)
            admin.execute(QStringLiteral("INSERT INTO audit_log (table_name, operation, changed_by, row_data, row_text)"
                                         " VALUES ($1, 'UPDATE', 'theatre_trail', $2::jsonb, $3::json)"),
                          {QString::fromUtf8(row.table), QString::fromUtf8(row.data),
                           row.text ? Value(QString::fromUtf8(row.text)) : Value()});
        admin.execute(QStringLiteral(R"(
            CREATE FUNCTION theatre_trail() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
                INSERT INTO audit_log (table_name, operation, changed_by, row_data)
                VALUES (TG_TABLE_NAME, TG_OP, 'theatre_trail', jsonb_build_object('old', to_jsonb(OLD), 'new', to_jsonb(NEW)));
                RETURN NULL;
            END $$)"));
        admin.execute(QStringLiteral(
            "CREATE TRIGGER theatre_trail AFTER UPDATE ON users FOR EACH ROW EXECUTE FUNCTION theatre_trail()"));
        admin.execute(QStringLiteral("CREATE TABLE public.session_deadlines (statement text, lock text, idle text)"));
        admin.execute(QStringLiteral(R"(
            CREATE FUNCTION public.note_deadlines() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
                INSERT INTO public.session_deadlines VALUES (current_setting('statement_timeout'),
                    current_setting('lock_timeout'), current_setting('idle_in_transaction_session_timeout'));
                RETURN NEW;
            END $$)"));
        admin.execute(QStringLiteral(
            "CREATE TRIGGER note_deadlines BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION public.note_deadlines()"));
        for (const QString& sql : setup)
            admin.execute(sql);
    }

    Database& admin() { return db_.admin(); }
    const TestDatabase& db() const { return db_; }

    // The program's environment for this database and the cluster's superuser, who owns the schema.
    QProcessEnvironment environment(const QStringList& changes = {}) const
    {
        QProcessEnvironment environment = environment_without_display();
        const ConnectionConfig config = db_.admin_config();
        environment.insert(QStringLiteral("DB_HOST"), config.value(QStringLiteral("host")));
        environment.insert(QStringLiteral("DB_PORT"), config.value(QStringLiteral("port")));
        environment.insert(QStringLiteral("DB_NAME"), config.value(QStringLiteral("dbname")));
        environment.insert(QStringLiteral("PGUSER"), config.value(QStringLiteral("user")));
        environment.insert(QStringLiteral("PGPASSWORD"), config.value(QStringLiteral("password")));
        for (const QString& change : changes) {
            const QString name = change.section(QLatin1Char('='), 0, 0);
            if (change.contains(QLatin1Char('=')))
                environment.insert(name, change.section(QLatin1Char('='), 1));
            else
                environment.remove(name);
        }
        return environment;
    }

    // `theatre --rehash-passwords` on this database, in its environment with `changes`.
    Run rehash(const QStringList& changes = {}) const
    {
        return run_program({QStringLiteral("--rehash-passwords")}, {}, environment(changes));
    }

    // Whether each account signs in with what its owner types, through the program's own check.
    void check_sign_in(bool other_schemes_too)
    {
        Database office;
        QVERIFY(office.connect(db_.office_config()));
        for (const Stored& account : ACCOUNTS) {
            const bool expected = account.form != StoredPasswordForm::other_scheme;
            if (!expected && !other_schemes_too)
                continue;
            QVERIFY2(office.verify_password(QString::fromUtf8(account.email), QString::fromUtf8(account.password))
                             .has_value()
                         == expected,
                     account.email);
        }
    }

    QString stored(const char* email)
    {
        return text_or_null(admin()
                                .execute(QStringLiteral("SELECT password_hash FROM users WHERE email = $1"),
                                         {QString::fromUtf8(email)})
                                .at(0)
                                .at(0));
    }

private:
    TestDatabase db_;
};

// Nothing of any account's password or stored value, nor any hash, in what was printed.
void check_nothing_secret(const Run& run, TheatreDatabase& database)
{
    const QString printed = run.out + run.err;
    QVERIFY2(!printed.contains(QStringLiteral("argon2id$")), qPrintable(printed));
    for (const Stored& account : ACCOUNTS) {
        if (*account.password)
            QVERIFY2(!printed.contains(QString::fromUtf8(account.password).trimmed()), account.email);
        QVERIFY2(!printed.contains(database.stored(account.email)), account.email);
    }
    QVERIFY(!printed.contains(QStringLiteral("ecret")));
}

const QString REPORT = QStringLiteral("Паролей, хранившихся как введены, заменено хешем argon2id: %1.\n"
                                      "Копий паролей удалено из строк журнала аудита: %2.\n"
                                      "Оставлены как есть значения другого вида ($схема$…), с которыми войти нельзя: 3 "
                                      "(bcrypt@t.local, dollar@t.local, costly@t.local).\n");

// Rows that a rule of users refuses on update, as an adopted database keeps them: a role the
// upgrade's rule does not know, added NOT VALID over it, and a rule of the theatre's own that
// no hash can meet.
void rows_a_rule_refuses_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("refused");  // e-mails
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("mend");  // what the administrator does about it
    QTest::newRow("role outside the set, rule NOT VALID")
        << QStringList{QStringLiteral("ALTER TABLE users DROP CONSTRAINT users_role_check"),
                       QStringLiteral("UPDATE users SET role = 'Admin' WHERE email = 'blanks@t.local'"),
                       QStringLiteral("ALTER TABLE users ADD CONSTRAINT users_role_check"
                                      " CHECK (role IN ('admin', 'cashier', 'buyer')) NOT VALID")}
        << QStringList{QStringLiteral("blanks@t.local")} << QStringLiteral("users_role_check")
        << QStringLiteral("UPDATE users SET role = 'admin' WHERE email = 'blanks@t.local'");
    QTest::newRow("the theatre's own rule that a hash breaks")
        << QStringList{QStringLiteral("ALTER TABLE users ADD CONSTRAINT short_password"
                                      " CHECK (char_length(password_hash) <= 40) NOT VALID")}
        << QStringList{QStringLiteral("plain@t.local"), QStringLiteral("blanks@t.local"), QStringLiteral("quote@t.local")}
        << QStringLiteral("short_password") << QStringLiteral("ALTER TABLE users DROP CONSTRAINT short_password");
}

}  // namespace

class RehashPasswordsTest : public QObject {
    Q_OBJECT

private slots:
    void rehashes_what_sign_in_takes_as_typed()
    {
        TheatreDatabase database;
        Database& admin = database.admin();
        database.check_sign_in(true);
        const Rows audit_before = admin.execute(
            QStringLiteral("SELECT log_id, (to_jsonb(a) - 'row_data' - 'row_text')::text AS rest FROM audit_log a"
                           " WHERE changed_by = 'theatre_trail' ORDER BY log_id"));

        const Run run = database.rehash();
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // Two copies in the first audit row, one in the second, four in the last, and the old
        // and new rows that the theatre's trigger copied while the three passwords were replaced.
        QCOMPARE(run.out, REPORT.arg(3).arg(13));
        check_nothing_secret(run, database);

        for (const Stored& account : ACCOUNTS) {
            const QString now = database.stored(account.email);
            if (account.form == StoredPasswordForm::plain) {
                QVERIFY2(now.startsWith(QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$")), account.email);
                QCOMPARE(stored_password_form(now), StoredPasswordForm::argon2id_hash);
            } else if (account.value) {
                QCOMPARE(now, QString::fromUtf8(account.value));
            }
        }
        database.check_sign_in(true);

        // The theatre's rows: copies gone and marked, everything else as it was.
        for (std::size_t i = 0; i < AUDIT_ROWS.size(); ++i) {
            const AuditRow& row = AUDIT_ROWS[i];
            const Value log_id = audit_before.at(i).value(QStringLiteral("log_id"));
            const RowRecord after = admin
                                        .execute(QStringLiteral(
                                                     "SELECT (to_jsonb(a) - 'row_data' - 'row_text')::text AS rest,"
                                                     " row_data = $2::jsonb AS data_as_expected,"
                                                     " row_text::text AS text, row_text::jsonb = $3::jsonb AS text_as_expected"
                                                     " FROM audit_log a WHERE log_id = $1"),
                                                 {log_id,
                                                  QString::fromUtf8(row.expected_data ? row.expected_data : row.data),
                                                  row.expected_text ? Value(QString::fromUtf8(row.expected_text)) : Value()})
                                        .at(0);
            QCOMPARE(after.value(QStringLiteral("rest")), audit_before.at(i).value(QStringLiteral("rest")));
            QVERIFY2(after.value(QStringLiteral("data_as_expected")) == Value(true), row.data);
            if (row.expected_text)
                QVERIFY2(after.value(QStringLiteral("text_as_expected")) == Value(true), row.text);
            else
                QCOMPARE(after.value(QStringLiteral("text")), row.text ? Value(QString::fromUtf8(row.text)) : Value());
        }
        // The trigger's copies of the replaced rows, old and new, marked like the older ones.
        const Rows copies = admin.execute(QStringLiteral(
            "SELECT row_data::text LIKE '%password\\_hash\"%' AS has_password,"
            " row_data #> '{old,password_hash_removed}' = 'true' AND row_data #> '{new,password_hash_removed}' = 'true' AS marked"
            " FROM audit_log WHERE changed_by = 'theatre_trail' AND log_id > $1"),
            {audit_before.back().value(QStringLiteral("log_id"))});
        QCOMPARE(copies.size(), std::size_t(3));
        for (const RowRecord& copy : copies) {
            QCOMPARE(copy.value(QStringLiteral("has_password")), Value(false));
            QCOMPARE(copy.value(QStringLiteral("marked")), Value(true));
        }
        // A large audit log takes minutes: the command runs with deadlines of its own, not
        // the cashier's half a minute a statement.
        const Rows deadlines = admin.execute(QStringLiteral("SELECT DISTINCT * FROM public.session_deadlines"));
        QCOMPARE(deadlines.size(), std::size_t(1));
        QCOMPARE(deadlines.at(0).value(QStringLiteral("statement")), Value(QStringLiteral("15min")));
        QCOMPARE(deadlines.at(0).value(QStringLiteral("lock")), Value(QStringLiteral("10s")));
        QCOMPARE(deadlines.at(0).value(QStringLiteral("idle")), Value(QStringLiteral("1min")));

        // A second run finds nothing to do and changes nothing.
        const QString content = whole_content(admin);
        const Run again = database.rehash();
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out, REPORT.arg(0).arg(0));
        QCOMPARE(whole_content(admin), content);
    }

    // A password changed by someone else while the hashes are made is neither lost nor
    // overwritten with the hash of the old one: that row is read again.
    void keeps_a_change_made_meanwhile()
    {
        TheatreDatabase database;
        PGconn* other = open_connection(database.db().admin_config());
        const auto run_on_other = [other](const char* sql) {
            PGresult* result = PQexecParams(other, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
            const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
            return done;
        };
        QVERIFY(run_on_other("BEGIN"));
        QVERIFY(run_on_other("UPDATE users SET password_hash = 'changed-meanwhile' WHERE email = 'plain@t.local'"));

        QProcess program;
        program.setProcessEnvironment(database.environment());
        program.start(QStringLiteral(THEATRE_EXECUTABLE), {QStringLiteral("--rehash-passwords")});
        // The command has read the old row and now waits for its lock.
        const bool waits = QTest::qWaitFor(
            [&] {
                return database.admin()
                           .execute(QStringLiteral("SELECT count(*) FROM pg_stat_activity"
                                                   " WHERE datname = current_database() AND wait_event_type = 'Lock'"))
                           .at(0)
                           .at(0)
                       == Value(std::int64_t{1});
            },
            60000);
        QVERIFY(run_on_other("COMMIT"));
        PQfinish(other);
        QVERIFY(waits);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(out.startsWith(QStringLiteral("Паролей, хранившихся как введены, заменено хешем argon2id: 3.\n")),
                 qPrintable(out));

        QCOMPARE(stored_password_form(database.stored("plain@t.local")), StoredPasswordForm::argon2id_hash);
        Database office;
        QVERIFY(office.connect(database.db().office_config()));
        QVERIFY(office.verify_password(QStringLiteral("plain@t.local"), QStringLiteral("changed-meanwhile")));
        QVERIFY(!office.verify_password(QStringLiteral("plain@t.local"), QStringLiteral("Kassa-2026")));
        QVERIFY(office.verify_password(QStringLiteral("blanks@t.local"), QStringLiteral(" Сцена 1 ")));
    }

    // Without PGPASSWORD on a terminal the password is asked for and not shown.
    void asks_for_the_password_on_a_terminal()
    {
        TheatreDatabase database;
        const QString password = database.environment().value(QStringLiteral("PGPASSWORD"));
        const Run run = run_on_terminal(QStringLiteral("--rehash-passwords"), {password},
                                        database.environment({QStringLiteral("PGPASSWORD")}));
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Пароль PostgreSQL для «%1»: \r\n")
                                        .arg(database.environment().value(QStringLiteral("PGUSER")))),
                 qPrintable(run.out));
        QVERIFY2(!run.out.contains(password), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("заменено хешем argon2id: 3.")), qPrintable(run.out));
        QVERIFY(run.out.endsWith(QStringLiteral("exit 0")));
        database.check_sign_in(false);
    }

    // From a script, as the guide runs it, the password is one line of standard input.
    void reads_the_password_from_standard_input()
    {
        TheatreDatabase database;
        const QString password = database.environment().value(QStringLiteral("PGPASSWORD"));
        const Run run = run_program({QStringLiteral("--rehash-passwords")}, (password + QLatin1Char('\n')).toUtf8(),
                                    database.environment({QStringLiteral("PGPASSWORD")}));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        QVERIFY2(run.out.contains(QStringLiteral("заменено хешем argon2id: 3.")), qPrintable(run.out));
        QVERIFY2(!run.out.contains(password), qPrintable(run.out));
        database.check_sign_in(false);
    }

    // Every account that can be written is hashed; each one whose row a rule of the table
    // refuses keeps its password as typed and is listed with the rule and the fix, and the
    // status says that not everything was done. Once the row is mended a new run finishes.
    void lists_the_accounts_a_rule_refuses_data() { rows_a_rule_refuses_data(); }
    void lists_the_accounts_a_rule_refuses()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, refused);
        QFETCH(QString, rule);
        QFETCH(QString, mend);
        TheatreDatabase database(setup);

        const Run run = database.rehash();
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 3);
        QVERIFY2(run.out.startsWith(QStringLiteral("Паролей, хранившихся как введены, заменено хешем argon2id: %1.\n")
                                        .arg(3 - refused.size())),
                 qPrintable(run.out));
        for (const Stored& account : ACCOUNTS) {
            const QString email = QString::fromUtf8(account.email);
            const bool listed = run.out.contains(QStringLiteral("\n  %1 — %2: CHECK (").arg(email, rule));
            QVERIFY2(listed == refused.contains(email), qPrintable(run.out));
            if (account.form != StoredPasswordForm::plain)
                continue;
            const QString now = database.stored(account.email);
            if (listed)
                QCOMPARE(now, QString::fromUtf8(account.value));
            else
                QCOMPARE(stored_password_form(now), StoredPasswordForm::argon2id_hash);
        }
        QVERIFY2(run.out.endsWith(QStringLiteral("Исправьте эти строки так, чтобы они выполняли правило,"
                                                 " и запустите команду ещё раз.\n")),
                 qPrintable(run.out));
        check_nothing_secret(run, database);
        database.check_sign_in(false);

        database.admin().execute(mend);
        const Run again = database.rehash();
        QCOMPARE(again.status, 0);
        QVERIFY2(again.out.startsWith(QStringLiteral("Паролей, хранившихся как введены, заменено хешем argon2id: %1.\n")
                                          .arg(refused.size())),
                 qPrintable(again.out));
        database.check_sign_in(false);
    }

    // With every statement and every failed one logged, parameters included, the server's log
    // gets no password, hash or salt from the command, whose login may silence it (a superuser).
    void keeps_secrets_out_of_the_server_log()
    {
        TheatreDatabase database({QStringLiteral("ALTER TABLE users DROP CONSTRAINT users_role_check"),
                                  QStringLiteral("UPDATE users SET role = 'Admin' WHERE email = 'blanks@t.local'"),
                                  QStringLiteral("ALTER TABLE users ADD CONSTRAINT users_role_check"
                                                 " CHECK (role IN ('admin', 'cashier', 'buyer')) NOT VALID")});
        Database& admin = database.admin();
        const QString login = database.environment().value(QStringLiteral("PGUSER"));
        for (const char* setting : {"log_statement = 'all'", "log_min_error_statement = 'error'",
                                    "log_parameter_max_length_on_error = -1", "log_parameter_max_length = -1"})
            admin.execute(QStringLiteral("ALTER ROLE \"%1\" IN DATABASE \"%2\" SET %3")
                              .arg(login, database.db().name(), QString::fromLatin1(setting)));
        const QString log_file = QStringLiteral("server.log");  // in the data folder, where tools/test.sh keeps it
        const Value start = admin.execute(QStringLiteral("SELECT size FROM pg_stat_file($1)"), {log_file}).at(0).at(0);

        const Run run = database.rehash();
        const QString log = value_text(admin.execute(QStringLiteral("SELECT encode(pg_read_binary_file($1, $2::bigint,"
                                                                    " (pg_stat_file($1)).size - $2::bigint), 'escape')"),
                                                     {log_file, start})
                                           .at(0).at(0));
        // The command's reading statements are logged, so the log did record its session.
        QVERIFY2(log.contains(QStringLiteral("FROM users")), qPrintable(log));
        QStringList secrets = {QStringLiteral("argon2id$"), QStringLiteral("ecret")};
        for (const Stored& account : ACCOUNTS) {
            if (*account.password)
                secrets << QString::fromUtf8(account.password).trimmed();
            const QString now = database.stored(account.email);
            secrets << now;
            if (stored_password_form(now) == StoredPasswordForm::argon2id_hash)
                secrets << now.section(QLatin1Char('$'), 4, 4) << now.section(QLatin1Char('$'), 5, 5);
        }
        for (const QString& secret : secrets)
            QVERIFY2(!log.contains(secret), qPrintable(secret + QStringLiteral(" in the log:\n") + log));
        QCOMPARE(run.status, 3);
        check_nothing_secret(run, database);
    }

    // On the server, as the postgres OS user: the socket, peer authentication, no login
    // named and no password, so nothing is asked.
    void runs_over_the_socket_without_a_password()
    {
        if (geteuid() != 0)
            QSKIP("peer authentication as the cluster's superuser needs the tests run as root (the postgres OS user)");
        TheatreDatabase database;
        const QString socket = value_text(
            database.admin().execute(QStringLiteral("SELECT current_setting('unix_socket_directories')")).at(0).at(0));
        // The checkout may be closed to the postgres OS user: it runs a copy of the program.
        QTemporaryDir program_dir(QDir::tempPath() + QStringLiteral("/theatre-program-XXXXXX"));
        const QString program = program_dir.filePath(QStringLiteral("theatre"));
        const auto open_to_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                 | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                 | QFileDevice::ExeOther;
        QVERIFY(program_dir.isValid() && QFile::setPermissions(program_dir.path(), open_to_all)
                && QFile::copy(QStringLiteral(THEATRE_EXECUTABLE), program)
                && QFile::setPermissions(program, open_to_all));
        const Run run = run_on_terminal(
            QStringLiteral("--rehash-passwords"), {},
            database.environment({QStringLiteral("DB_HOST=") + socket, QStringLiteral("PGUSER"),
                                  QStringLiteral("PGPASSWORD"), QStringLiteral("XDG_RUNTIME_DIR")}),
            false, {QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")},
            program);
        QVERIFY2(run.out.startsWith(QStringLiteral("Паролей, хранившихся как введены, заменено хешем argon2id: 3.\r\n")),
                 qPrintable(run.out + run.err));
        QVERIFY2(run.out.endsWith(QStringLiteral("exit 0")), qPrintable(run.out));
        database.check_sign_in(false);
    }

    // Every failure says why in one message on standard error, exits with 1 and leaves the
    // database as it was.
    void fails_with_a_reason_data()
    {
        QTest::addColumn<QStringList>("environment");  // NAME=value sets, NAME alone removes
        QTest::addColumn<QStringList>("setup");        // statements run on the database first
        QTest::addColumn<QString>("reason");           // the start of standard error
        QTest::newRow("wrong password") << QStringList{"PGPASSWORD=wrong"} << QStringList()
                                        << QStringLiteral("theatre: не удалось подключиться к базе данных «");
        QTest::newRow("no server on the port") << QStringList{"DB_PORT=1"} << QStringList()
                                               << QStringLiteral("theatre: не удалось подключиться к базе данных «");
        QTest::newRow("no such database") << QStringList{"DB_NAME=no_such_theatre"} << QStringList()
                                          << QStringLiteral("theatre: не удалось подключиться к базе данных «no_such_theatre»");
        QTest::newRow("port not a number") << QStringList{"DB_PORT=54x"} << QStringList()
                                           << QStringLiteral("theatre: Переменная окружения DB_PORT должна быть номером порта");
        // The office's login may read the accounts but not rewrite them: the whole transaction goes.
        QTest::newRow("not the owner's login")
            << QStringList{"PGUSER=" + TestDatabase::login_name(TestDatabase::Login::office),
                           "PGPASSWORD=" + TestDatabase::env("THEATRE_TEST_OFFICE_PASS")}
            << QStringList() << QStringLiteral("theatre: permission denied for table users");
        // A refusal that no rule of users foretells: the server's detail, which quotes the row
        // with its new hash, stays out of the message.
        QTest::newRow("a history table of the theatre's own refuses the hash")
            << QStringList()
            << QStringList{QStringLiteral("CREATE TABLE public.users_history (email text,"
                                          " password_hash text CHECK (char_length(password_hash) <= 40))"),
                           QStringLiteral(R"(CREATE FUNCTION public.keep_history() RETURNS trigger LANGUAGE plpgsql AS $$
                                             BEGIN
                                                 INSERT INTO public.users_history VALUES (NEW.email, NEW.password_hash);
                                                 RETURN NULL;
                                             END $$)"),
                           QStringLiteral("CREATE TRIGGER keep_history AFTER UPDATE ON users"
                                          " FOR EACH ROW EXECUTE FUNCTION public.keep_history()")}
            << QStringLiteral("theatre: new row for relation \"users_history\" violates check constraint");
    }
    void fails_with_a_reason()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, setup);
        QFETCH(QString, reason);
        TheatreDatabase database(setup);
        const QString content = whole_content(database.admin());
        const Run run = database.rehash(environment);
        QCOMPARE(run.exit_status, QProcess::NormalExit);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith(reason), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        check_nothing_secret(run, database);
        QCOMPARE(whole_content(database.admin()), content);
    }
};

QTEST_GUILESS_MAIN(RehashPasswordsTest)
#include "test_rehash_passwords.moc"
