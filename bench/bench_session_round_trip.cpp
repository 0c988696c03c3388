// What a gateway call costs in network round trips. First, on the direct loopback, the
// gateway (whose every transaction sets the session's settings again) against the bare
// BEGIN, statement, COMMIT. Then, through a loopback proxy that adds a fixed delay to
// every round trip, a list, two reports and a sale through the gateway, each beside the
// same list sent the way of one statement per round trip (BEGIN, settings, statement,
// COMMIT), counting the round trips that the proxy saw.
// Connects with DB_HOST, DB_PORT and DB_NAME as the program does, as BENCH_USER with
// BENCH_PASSWORD, to a database filled by bench/generate.sql. Prints Markdown tables.
//   bench_session_round_trip [--runs 7] [--delay-ms 20]

#include "db/database.h"
#include "tools/delay_proxy/delay_proxy.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int CALLS = 2000;

double microseconds_per_call(QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1000.0 / CALLS; }

void settings_cost(Database& db, PGconn* bare)
{
    std::printf("| round | gateway, µs per statement | bare BEGIN/statement/COMMIT, µs | settings add, µs |\n");
    std::printf("|---|---|---|---|\n");
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < CALLS; ++i)
            db.execute(QStringLiteral("SELECT 1"));
        const double gateway = microseconds_per_call(timer);

        timer.start();
        for (int i = 0; i < CALLS; ++i)
            for (const char* sql : {"BEGIN", "SELECT 1", "COMMIT"})
                PQclear(PQexecParams(bare, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
        const double plain = microseconds_per_call(timer);
        std::printf("| %d | %.1f | %.1f | %.1f |\n", round + 1, gateway, plain, gateway - plain);
    }
}

struct Figures {
    std::vector<double> ms;
    std::int64_t round_trips = 0;
};

QString range(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 (%2–%3)")
        .arg(values[values.size() / 2], 0, 'f', 1)
        .arg(values.front(), 0, 'f', 1)
        .arg(values.back(), 0, 'f', 1);
}

// Runs an action `runs` times through the proxy; the round trips are those of the last run.
Figures measure(DelayProxy& proxy, int runs, const std::function<void(int)>& action)
{
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        proxy.reset_round_trips();
        QElapsedTimer timer;
        timer.start();
        action(run);
        figures.ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        figures.round_trips = proxy.round_trips();
    }
    return figures;
}

// The list as a gateway sending one statement per round trip would fetch it.
void list_one_step_at_a_time(PGconn* conn)
{
    const Statement list = tickets_list({}, {});
    const QByteArray sql = list.sql.toUtf8();
    const QByteArray settings
        = "SELECT set_config('datestyle', 'ISO, YMD', true), set_config('intervalstyle', 'postgres', true),"
          " set_config('extra_float_digits', '1', true), set_config('lock_timeout', '10000ms', true),"
          " set_config('statement_timeout', '30000ms', true), set_config('idle_in_transaction_session_timeout', '60000ms', true)";
    for (const char* step : {"BEGIN", settings.constData(), sql.constData(), "COMMIT"})
        PQclear(PQexecParams(conn, step, 0, nullptr, nullptr, nullptr, nullptr, 0));
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_session_round_trip: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    int delay_ms = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--delay-ms"))
            delay_ms = args[i + 1].toInt();
    }
    if (runs < 1)
        return fail("--runs must be at least 1");
    const ConnectionConfig config = with_login(config_from_environment(QProcessEnvironment::systemEnvironment()),
                                               qEnvironmentVariable("BENCH_USER"), qEnvironmentVariable("BENCH_PASSWORD"));
    Database direct;
    if (!direct.connect(config))
        return fail("cannot connect");
    PGconn* bare = open_connection(config);
    if (PQstatus(bare) != CONNECTION_OK)
        return fail("cannot connect with bare libpq");
    std::printf("### The settings of every transaction, direct loopback (%d calls per figure)\n\n", CALLS);
    settings_cost(direct, bare);
    PQfinish(bare);

    // Tickets to sell, and a buyer: one ticket per run of each delay.
    std::vector<std::int64_t> available;
    for (const RowRecord& row : direct.execute(QStringLiteral("SELECT ticket_id FROM tickets WHERE status = 'доступен'"
                                                              " ORDER BY ticket_id LIMIT $1"),
                                               {std::int64_t{2 * runs}}))
        available.push_back(std::get<std::int64_t>(row.at(0)));
    const Rows buyers = direct.execute(QStringLiteral("SELECT min(user_id) FROM users"));
    if (available.size() < static_cast<std::size_t>(2 * runs) || buyers.empty())
        return fail("the database holds too few available tickets or no accounts");
    const std::int64_t buyer = std::get<std::int64_t>(buyers.at(0).at(0));
    const std::size_t list_rows = direct.get_tickets({}, {}).size();

    std::printf("\n### Round trips through a loopback proxy (median of %d runs, min–max, in ms; %zu tickets listed)\n\n",
                runs, list_rows);
    std::printf("| action | added per round trip | round trips | time | time less the added delay |\n");
    std::printf("|---|---|---|---|---|\n");
    std::size_t sold = 0;
    for (const int delay : {0, delay_ms}) {
        DelayProxy::Options options;
        options.target_host = config.value(QStringLiteral("host")).toStdString();
        options.target_port = static_cast<std::uint16_t>(config.value(QStringLiteral("port")).toUInt());
        options.round_trip_delay = std::chrono::milliseconds(delay);
        DelayProxy proxy(options);
        ConnectionConfig through = config;
        through.set(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        through.set(QStringLiteral("port"), QString::number(proxy.port()));
        Database db;
        PGconn* stepwise = open_connection(through);
        if (!db.connect(through) || PQstatus(stepwise) != CONNECTION_OK)
            return fail("cannot connect through the proxy");
        const std::vector<std::pair<const char*, std::function<void(int)>>> actions{
            {"list (get_tickets)", [&](int) { db.get_tickets({}, {}); }},
            {"revenue report (revenue_by_show)", [&](int) { db.revenue_by_show(); }},
            {"audit report (get_audit_log)", [&](int) { db.get_audit_log(); }},
            {"sale (sell_ticket)", [&](int) { db.sell_ticket(available[sold++], buyer, QStringLiteral("карта")); }},
            {"list, one statement per round trip", [&](int) { list_one_step_at_a_time(stepwise); }},
        };
        for (const auto& [name, action] : actions) {
            const Figures figures = measure(proxy, runs, action);
            std::vector<double> work;
            for (const double ms : figures.ms)
                work.push_back(ms - static_cast<double>(delay * figures.round_trips));
            std::printf("| %s | %d ms | %lld | %s | %s |\n", name, delay, static_cast<long long>(figures.round_trips),
                        qPrintable(range(figures.ms)), qPrintable(range(work)));
        }
        PQfinish(stepwise);
    }
    return 0;
}
