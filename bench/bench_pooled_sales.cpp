// Sales through a pooler: several workstations, each with a gateway of its own on a thread
// of its own, sell distinct available tickets as fast as the server lets them for a fixed
// time. Prints one Markdown row: sales per second and each sale's time (sell_ticket, its
// read and its transaction), for the label given, so that runs through differently set
// poolers compare side by side.
// Connects with DB_HOST, DB_PORT and DB_NAME as the program does, as BENCH_USER with
// BENCH_PASSWORD, to a database filled by bench/generate.sql.
//   bench_pooled_sales --label TEXT [--clients 8] [--seconds 10] [--header]

#include "db/database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "bench_pooled_sales: %s\n", what);
    return 1;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int clients = 8;
    int seconds = 10;
    QString label;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--header")) {
            std::printf("| server session after each transaction | workstations | sales per second | sale, median ms | sale, 95th percentile ms |\n");
            std::printf("|---|---|---|---|---|\n");
        } else if (i + 1 < args.size() && args[i] == QLatin1String("--clients")) {
            clients = args[++i].toInt();
        } else if (i + 1 < args.size() && args[i] == QLatin1String("--seconds")) {
            seconds = args[++i].toInt();
        } else if (i + 1 < args.size() && args[i] == QLatin1String("--label")) {
            label = args[++i];
        }
    }
    if (label.isEmpty())
        return 0;
    if (clients < 1 || seconds < 1)
        return fail("--clients and --seconds must be at least 1");
    const ConnectionConfig config = with_login(config_from_environment(QProcessEnvironment::systemEnvironment()),
                                               qEnvironmentVariable("BENCH_USER"), qEnvironmentVariable("BENCH_PASSWORD"));
    Database setup;
    if (!setup.connect(config))
        return fail("cannot connect");
    std::vector<std::int64_t> available;
    for (const RowRecord& row :
         setup.execute(QStringLiteral("SELECT ticket_id FROM tickets WHERE status = 'доступен' ORDER BY ticket_id")))
        available.push_back(std::get<std::int64_t>(row.at(0)));
    const std::int64_t buyer = std::get<std::int64_t>(setup.execute(QStringLiteral("SELECT min(user_id) FROM users")).at(0).at(0));
    setup.disconnect();

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workstations;
    for (int c = 0; c < clients; ++c)
        workstations.emplace_back([&, c] {
            Database db;
            if (!db.connect(config)) {
                failed = true;
                return;
            }
            while (std::chrono::steady_clock::now() < until) {
                const std::size_t i = next++;
                if (i >= available.size()) {
                    failed = true;
                    return;
                }
                QElapsedTimer timer;
                timer.start();
                try {
                    db.sell_ticket(available[i], buyer, QStringLiteral("карта"));
                } catch (const DatabaseError& error) {
                    std::fprintf(stderr, "bench_pooled_sales: %s\n", qPrintable(error.message()));
                    failed = true;
                    return;
                }
                times[static_cast<std::size_t>(c)].push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        });
    for (std::thread& workstation : workstations)
        workstation.join();
    if (failed)
        return fail("a sale failed, or the database ran out of available tickets");
    std::vector<double> all;
    for (const auto& some : times)
        all.insert(all.end(), some.begin(), some.end());
    if (all.empty())
        return fail("no sale was made");
    std::printf("| %s | %d | %.0f | %.2f | %.2f |\n", qPrintable(label), clients,
                static_cast<double>(all.size()) / seconds, percentile(all, 0.5), percentile(all, 0.95));
    return 0;
}
