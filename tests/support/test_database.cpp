/*
 * Creates a uniquely named PostgreSQL database from a template for each object and drops it in the
 * destructor. Cluster address, logins and template names come from environment variables, and the
 * connection configs are built from one common base plus a login. Creating and dropping go through
 * a short-lived superuser connection to another database, while fixtures share one superuser
 * gateway that is opened on first use. A missing variable or a failed cluster command ends the
 * whole process with status 2.
 */
#include "tests/support/test_database.h"

#include <libpq-fe.h>

#include <QCoreApplication>

#include <atomic>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

QString TestDatabase::env(const char* name)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        std::fprintf(stderr,
                     "%s is not set: run the tests through tools/test.sh, which starts the test cluster\n", name);
        std::fflush(stderr);
        std::_Exit(2);
    }
    return QString::fromUtf8(value);
}

namespace {

ConnectionConfig cluster_config(const QString& dbname)
{
    ConnectionConfig config;
    config.set(QStringLiteral("host"), TestDatabase::env("THEATRE_TEST_PGHOST"));
    config.set(QStringLiteral("port"), TestDatabase::env("THEATRE_TEST_PGPORT"));
    config.set(QStringLiteral("dbname"), dbname);
    config.set(QStringLiteral("connect_timeout"), QStringLiteral("5"));
    // Sent at connection start, so unqualified table names are looked up in quillon_dz first and
    // then in public.
    config.set(QStringLiteral("options"), QStringLiteral("-c search_path=quillon_dz,public"));
    return config;
}

}  // namespace

void TestDatabase::maintenance_command(const QString& sql)
{
    // Connects to the postgres database because a session cannot drop the database it is connected
    // to.
    const ConnectionConfig config = with_login(cluster_config(QStringLiteral("postgres")),
                                               env("THEATRE_TEST_PGSUPERUSER"), env("THEATRE_TEST_PGSUPERPASS"));
    PGconn* conn = open_connection(config);
    QString failure;
    if (PQstatus(conn) != CONNECTION_OK) {
        // The text is copied at once, since libpq frees its message with the connection or the
        // result.
        failure = QString::fromUtf8(PQerrorMessage(conn));
    } else {
        PGresult* r = PQexecParams(conn, sql.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        // Only a command without a result set passes: a SELECT would report PGRES_TUPLES_OK and
        // count as a failure.
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            failure = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    }
    PQfinish(conn);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "test cluster: %s failed: %s\n", qPrintable(sql), qPrintable(failure));
        std::fflush(stderr);
        std::_Exit(2);
    }
}

TestDatabase::TestDatabase(Content content)
{
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter the objects within one:
    // application test_a with process id 4711 gets t_test_a_4711_0, then t_test_a_4711_1.
    name_ = QStringLiteral("t_%1_%2_%3")
                .arg(QCoreApplication::applicationName().isEmpty() ? QStringLiteral("test")
                                                                   : QCoreApplication::applicationName())
                .arg(getpid())
                .arg(counter++)
                .toLower();
    const QString templ = env(content == Content::demo ? "THEATRE_TEST_DEMO_TEMPLATE" : "THEATRE_TEST_TEMPLATE");
    // PostgreSQL refuses to copy a template while another session is connected to it, so nothing
    // may stay connected there.
    maintenance_command(QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE \"%2\"").arg(name_, templ));
    // A copy does not inherit its template's database rights: take back what the schema took.
    maintenance_command(QStringLiteral("REVOKE CREATE, TEMPORARY ON DATABASE \"%1\" FROM PUBLIC").arg(name_));
}

TestDatabase::~TestDatabase()
{
    // The object's own gateway goes first; FORCE then ends sessions that a test still holds open,
    // which would otherwise block the drop.
    admin_.reset();
    maintenance_command(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name_));
}

ConnectionConfig TestDatabase::base_config() const { return cluster_config(name_); }

namespace {

// The environment variables that tools/test.sh sets for a login's name and password.
std::pair<const char*, const char*> login_variables(TestDatabase::Login login)
{
    switch (login) {
    case TestDatabase::Login::office:
        return {"THEATRE_TEST_OFFICE_USER", "THEATRE_TEST_OFFICE_PASS"};
    case TestDatabase::Login::cashier:
        return {"THEATRE_TEST_CASHIER_USER", "THEATRE_TEST_CASHIER_PASS"};
    case TestDatabase::Login::administrator:
        return {"THEATRE_TEST_ADMIN_USER", "THEATRE_TEST_ADMIN_PASS"};
    }
    // Reached only by a value outside the enumeration, as each login returns above.
    std::abort();
}

}  // namespace

QString TestDatabase::login_name(Login login) { return env(login_variables(login).first); }

ConnectionConfig TestDatabase::login_config(Login login) const
{
    return with_login(base_config(), login_name(login), env(login_variables(login).second));
}

ConnectionConfig TestDatabase::admin_config() const
{
    return with_login(base_config(), env("THEATRE_TEST_PGSUPERUSER"), env("THEATRE_TEST_PGSUPERPASS"));
}

Database& TestDatabase::admin()
{
    // Later calls reuse this connection, and the returned reference is valid only as long as this
    // object lives.
    if (!admin_) {
        admin_ = std::make_unique<Database>();
        if (!admin_->connect(admin_config())) {
            std::fprintf(stderr, "test cluster: cannot connect to %s as superuser\n", qPrintable(name_));
            std::_Exit(2);
        }
    }
    return *admin_;
}
