// Fills a result table with a large result, refills it, and writes it as CSV;
// prints the times and the peak memory.

#include "presentation/csv.h"
#include "presentation/result_table.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTableWidget>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>

namespace {

// CPU time as well as wall time: the figures stay comparable on a busy machine.
struct Stopwatch {
    QElapsedTimer wall;
    // Processor time used by the whole process, all threads together, as of the last start or lap.
    std::clock_t cpu = 0;
    void start()
    {
        wall.start();
        cpu = std::clock();
    }
    // Returns the time since start() or the previous lap and begins the next one, so consecutive
    // laps leave no gap. start() must come first.
    QString lap()
    {
        // Multiplying before dividing keeps the milliseconds: at 1000000 ticks per second, 1234567
        // ticks give 1234 ms.
        const auto text = QStringLiteral("%1 ms (CPU %2 ms)")
                              .arg(wall.restart())
                              .arg((std::clock() - cpu) * 1000 / CLOCKS_PER_SEC);
        cpu = std::clock();
        return text;
    }
};

long peak_rss_mib()
{
    // The kernel keeps a high-water mark that does not fall when memory is freed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // kilobytes on Linux
}

// Nine columns of the kinds a ticket list shows.
Rows make_result(int count)
{
    // One label list serves the whole result; each row gets a pointer to it.
    const auto labels = std::make_shared<const QStringList>(QStringList{
        "ticket_id", "show", "hall", "row", "seat", "starts_at", "price", "status", "is_active"});
    Rows rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Values cycle with i: i = 30 gives ticket 31, row 1, seat 31, price 280.00. The start
        // time is 19:00 in microseconds, which overflows a 32-bit int, hence the 64-bit first
        // factor.
        rows.emplace_back(labels, std::vector<Value>{
            std::int64_t(i + 1), QStringLiteral("Спектакль %1").arg(i % 50), QStringLiteral("Большой зал"),
            std::int64_t(i % 30 + 1), std::int64_t(i % 40 + 1),
            Timestamp{QDate(2025, 3, 1).addDays(i % 365), std::int64_t(19) * 3600 * 1000000, Infinity::none},
            Decimal{QStringLiteral("%1.00").arg(250 + i % 1000)}, QStringLiteral("доступен"), i % 2 == 0});
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Read after QApplication has removed Qt's own options from argv.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

    const Rows rows = make_result(count);
    const QStringList keys = rows.front().labels();
    std::unique_ptr<QTableWidget> table(make_table(keys));
    table->resize(1000, 600);
    // Shown before timing, so the first layout stays out of the fill figure.
    table->show();
    QApplication::processEvents();
    // Already includes the source rows.
    const long rss_before = peak_rss_mib();

    Stopwatch watch;
    watch.start();
    fill_table(table.get(), rows, keys);
    // Runs pending layout and painting inside the lap.
    QApplication::processEvents();
    const QString fill_time = watch.lap();
    // The table is full now, so this lap also covers replacing the old cells.
    fill_table(table.get(), rows, keys);
    QApplication::processEvents();
    const QString refill_time = watch.lap();

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The lap includes reading the texts back out of the table.
    write_csv(buffer, table_texts(table.get()));
    const QString csv_time = watch.lap();

    std::printf("rows: %d x %lld columns\n", table->rowCount(), static_cast<long long>(keys.size()));
    std::printf("fill: %s\n", qPrintable(fill_time));
    std::printf("refill (replacing all rows): %s\n", qPrintable(refill_time));
    std::printf("CSV into memory: %s, %lld bytes\n", qPrintable(csv_time), static_cast<long long>(buffer.size()));
    std::printf("peak RSS: %ld MiB (%ld MiB before filling)\n", peak_rss_mib(), rss_before);
    return 0;
}
