// What the server's own log keeps of a new account's password hash when the program adds
// the account: nothing, where the login may keep the insert's values out of it.
#include "tests/support/test_database.h"

#include <QScopeGuard>
#include <QtTest>

using Login = TestDatabase::Login;

namespace {

const QString LOG_FILE = QStringLiteral("server.log");  // in the data folder, where tools/test.sh keeps it

NewUserData account(const QString& email)
{
    return NewUserData{.last_name = QStringLiteral("Журнал"), .name = QStringLiteral("Проверка"), .mid_name = {},
                       .email = email, .phone = {}, .birthdate = {}, .password = QStringLiteral("секрет журнала"),
                       .role = QStringLiteral("cashier")};
}

}  // namespace

class ServerLogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The login's logging is set for this database alone, as a server's administrator might
    // set it for the whole server; what the log got meanwhile must show the statement or
    // the error (else the check proves nothing), and no hash.
    void account_hash_data()
    {
        QTest::addColumn<QStringList>("logging");  // the administrator's settings
        QTest::addColumn<bool>("may_quiet");  // granted SET on log_parameter_max_length
        QTest::addColumn<bool>("duplicate");  // the account is added twice: the second is refused
        QTest::addColumn<QString>("shown");  // what the log must hold

        QTest::newRow("every statement logged, the values silenced by the program")
            << QStringList{QStringLiteral("log_statement = 'all'"), QStringLiteral("log_min_duration_statement = 0")}
            << true << false << QStringLiteral("INSERT INTO users");
        QTest::newRow("errors logged with their values")
            << QStringList{QStringLiteral("log_parameter_max_length_on_error = -1"),
                           QStringLiteral("log_min_error_statement = 'error'")}
            << false << true << QStringLiteral("duplicate key value");
    }

    void account_hash()
    {
        QFETCH(QStringList, logging);
        QFETCH(bool, may_quiet);
        QFETCH(bool, duplicate);
        QFETCH(QString, shown);
        TestDatabase db;
        Database& su = db.admin();
        const QString login = TestDatabase::login_name(Login::administrator);
        for (const QString& setting : logging)
            su.execute(QStringLiteral("ALTER ROLE \"%1\" IN DATABASE \"%2\" SET %3").arg(login, db.name(), setting));
        // The grant is the cluster's, so it goes again however the case ends.
        const auto revoke = qScopeGuard([&] {
            su.execute(QStringLiteral("REVOKE SET ON PARAMETER log_parameter_max_length FROM ticket_admin"));
        });
        if (may_quiet)
            su.execute(QStringLiteral("GRANT SET ON PARAMETER log_parameter_max_length TO ticket_admin"));
        const Value start = su.execute(QStringLiteral("SELECT size FROM pg_stat_file($1)"), {LOG_FILE}).at(0).at(0);

        Database desk;
        QVERIFY(desk.connect(db.login_config(Login::administrator)));
        const QString email = QStringLiteral("log@theatre.example");
        QVERIFY(desk.add_user(account(email)));
        if (duplicate)
            QVERIFY_THROWS_EXCEPTION(DatabaseError, desk.add_user(account(email)));
        desk.disconnect();

        const QString log = value_text(su.execute(QStringLiteral("SELECT encode(pg_read_binary_file($1, $2::bigint,"
                                                                 " (pg_stat_file($1)).size - $2::bigint), 'escape')"),
                                                  {LOG_FILE, start})
                                           .at(0).at(0));
        QVERIFY2(log.contains(shown), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("argon2id")), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(ServerLogTest)
#include "test_server_log.moc"
