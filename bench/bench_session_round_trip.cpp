// What a statement costs through the gateway, whose every transaction sets the session's
// settings again, against the bare BEGIN, statement, COMMIT that it would otherwise send.
// Connects with DB_HOST, DB_PORT and DB_NAME as the program does, and libpq's PGUSER and
// PGPASSWORD. Prints the mean time per call of each.

#include "db/database.h"

#include <libpq-fe.h>

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <cstdio>

namespace {

constexpr int CALLS = 2000;

double microseconds_per_call(QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1000.0 / CALLS; }

}  // namespace

int main()
{
    const ConnectionConfig config = config_from_environment(QProcessEnvironment::systemEnvironment());
    Database db;
    if (!db.connect(config))
        return 1;

    PGconn* bare = open_connection(config);
    if (PQstatus(bare) != CONNECTION_OK)
        return 1;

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
        std::printf("round %d: gateway %.1f us per statement, bare BEGIN/statement/COMMIT %.1f us, settings add %.1f us\n",
                    round + 1, gateway, plain, gateway - plain);
    }
    PQfinish(bare);
    return 0;
}
