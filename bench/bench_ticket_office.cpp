// Times the ticket list against a generated database and prints one Markdown table:
// each figure the median of the runs with min and max, each ratio taken within one run,
// the floors (bare libpq fetch, bare QTableWidget fill, psql's \copy) beside the program.
// Peak memory is measured in child processes of this same binary, one per case.
//
// Connects with the program's own settings (DB_HOST, DB_PORT, DB_NAME) and the login in
// BENCH_USER / BENCH_PASSWORD. The database must hold the admin "admin@bench.local" with
// the password "admin123" (bench/generate.sql).
//
//   bench_ticket_office [--runs N] [--no-window]
//   bench_ticket_office --memory bare|tab     (child: prints its own figures)

#include "app/startup.h"
#include "db/database.h"
#include "presentation/csv.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"
#include "presentation/style.h"
#include "workspace/main_window.h"
#include "workspace/tickets_tab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The list query of the tickets tab without a search or status condition.
const QByteArray TICKETS_SQL = tickets_list({}, {}).sql.toUtf8();
const QStringList& TICKET_HEADERS = TicketsTab::HEADERS;
const QStringList& TICKET_KEYS = TicketsTab::KEYS;
const QString ADMIN_EMAIL = QStringLiteral("admin@bench.local");
const QString ADMIN_PASSWORD = QStringLiteral("admin123");

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench: %s\n", qPrintable(why));
    std::exit(2);
}

ConnectionConfig bench_config()
{
    const auto login = qEnvironmentVariable("BENCH_USER");
    if (login.isEmpty())
        fail(QStringLiteral("BENCH_USER and BENCH_PASSWORD name the login to use"));
    return with_login(DB_CONFIG(), login, qEnvironmentVariable("BENCH_PASSWORD"));
}

struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

PgConn bare_connect(const ConnectionConfig& config)
{
    std::vector<QByteArray> keys, values;
    for (const auto& [key, value] : config.entries()) {
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    std::vector<const char*> k, v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    PgConn conn(PQconnectdbParams(k.data(), v.data(), 0));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        fail(QString::fromUtf8(PQerrorMessage(conn.get())));
    return conn;
}

PgResult bare_fetch(PGconn* conn)
{
    PgResult result(PQexecParams(conn, TICKETS_SQL.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        fail(QString::fromUtf8(PQresultErrorMessage(result.get())));
    return result;
}

// The floor of a fill: one new item per cell from the server's text, into an empty
// table that is not yet shown (so no cell is laid out or painted on its way in), then
// shown once.
void bare_fill(QTableWidget* table, const PGresult* result)
{
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    table->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c))));
    table->show();
}

std::unique_ptr<QTableWidget> new_table()
{
    std::unique_ptr<QTableWidget> table(make_table(TICKET_HEADERS));
    table->resize(1100, 560);
    return table;
}

std::unique_ptr<QTableWidget> shown_table()
{
    auto table = new_table();
    table->show();
    QApplication::processEvents();
    return table;
}

// Lets pending paints and deferred deletions happen, as the event loop would.
void settle()
{
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

double seconds_of(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The high-water mark of this process image: getrusage() would also count the parent's
// peak from before the exec.
long peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read /proc/self/status"));
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    fail(QStringLiteral("no VmHWM in /proc/self/status"));
}

// Bytes the allocator hands out right now: freed memory counts even when it stays mapped.
double heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

SignedInUser sign_in(Database& db)
{
    const auto user = db.verify_password(ADMIN_EMAIL, ADMIN_PASSWORD);
    if (!user)
        fail(QStringLiteral("%1 cannot sign in: was the database made by bench/generate.sql?").arg(ADMIN_EMAIL));
    return *user;
}

// --- memory cases, each in a process of its own so that its peak is its own

int memory_case(const QString& which)
{
    const ConnectionConfig config = bench_config();
    const double before = heap_in_use();
    long rows = 0;
    std::unique_ptr<QWidget> keep;
    if (which == QLatin1String("bare")) {
        PgConn conn = bare_connect(config);
        auto table = new_table();
        {
            PgResult result = bare_fetch(conn.get());
            rows = PQntuples(result.get());
            bare_fill(table.get(), result.get());
        }
        settle();
        keep = std::move(table);
    } else {
        // A tab built with the whole list, then refreshed: a full table is replaced.
        static Database db;
        if (!db.connect(config))
            fail(QStringLiteral("cannot connect"));
        const SignedInUser user = sign_in(db);
        auto tab = std::make_unique<TicketsTab>(db, user);
        tab->resize(1100, 680);
        tab->show();
        settle();
        tab->refresh();
        settle();
        rows = tab->table->rowCount();
        keep = std::move(tab);
    }
    const double held = heap_in_use() - before;
    std::printf("rows %ld\npeak_rss_kib %ld\nheld_bytes %.0f\n", rows, peak_rss_kib(), held);
    return 0;
}

std::map<std::string, double> run_memory_child(const QString& which)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), which});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("memory case %1 failed").arg(which));
    std::map<std::string, double> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const auto parts = line.split(' ');
        if (parts.size() == 2)
            figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return figures;
}

// --- timed runs

struct Series {
    std::vector<double> values;
    double median() const
    {
        auto v = values;
        std::sort(v.begin(), v.end());
        const auto n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

QString seconds_cell(const Series& s)
{
    return QStringLiteral("%1 s (%2–%3)").arg(s.median(), 0, 'f', 3).arg(s.min(), 0, 'f', 3).arg(s.max(), 0, 'f', 3);
}

QString ratio_cell(const Series& s)
{
    return QStringLiteral("%1× (%2–%3)").arg(s.median(), 0, 'f', 2).arg(s.min(), 0, 'f', 2).arg(s.max(), 0, 'f', 2);
}

double psql_copy(const ConnectionConfig& config, const QString& path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGHOST"), config.value(QStringLiteral("host")));
    env.insert(QStringLiteral("PGPORT"), config.value(QStringLiteral("port")));
    env.insert(QStringLiteral("PGDATABASE"), config.value(QStringLiteral("dbname")));
    env.insert(QStringLiteral("PGUSER"), config.value(QStringLiteral("user")));
    env.insert(QStringLiteral("PGPASSWORD"), config.value(QStringLiteral("password")));
    env.insert(QStringLiteral("PGOPTIONS"), config.value(QStringLiteral("options")));
    QProcess psql;
    psql.setProcessEnvironment(env);
    psql.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString copy = QStringLiteral("\\copy (%1) TO '%2' WITH (FORMAT csv, HEADER, DELIMITER ';')")
                             .arg(QString::fromUtf8(TICKETS_SQL), path);
    return seconds_of([&] {
        psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-c"), copy});
        if (!psql.waitForFinished(-1) || psql.exitCode() != 0)
            fail(QStringLiteral("psql \\copy failed"));
    });
}

// Tickets that are still for sale, from the end of the list, one per run.
std::vector<std::int64_t> tickets_for_sale(const Rows& rows, int count)
{
    std::vector<std::int64_t> ids;
    for (auto it = rows.rbegin(); it != rows.rend() && static_cast<int>(ids.size()) < count; ++it) {
        if (value_text(it->value(QStringLiteral("status"))) == QStringLiteral("доступен"))
            ids.push_back(std::get<std::int64_t>(it->value(QStringLiteral("ticket_id"))));
    }
    if (static_cast<int>(ids.size()) < count)
        fail(QStringLiteral("not enough tickets for sale"));
    return ids;
}

int timed_runs(int runs, bool with_window)
{
    const ConnectionConfig config = bench_config();
    PgConn conn = bare_connect(config);
    Database db;
    if (!db.connect(config))
        fail(QStringLiteral("cannot connect"));
    MessageBox::intercept();
    QTemporaryDir dir;

    std::map<QString, Series> s;
    Series sign_in_series;
    SignedInUser user;
    sign_in_series.values.push_back(seconds_of([&] { user = sign_in(db); }));

    // The tab under test is built once and refreshed in every run.
    auto tab = std::make_unique<TicketsTab>(db, user);
    tab->resize(1100, 680);
    tab->show();
    settle();
    const int listed = tab->table->rowCount();
    const std::vector<std::int64_t> for_sale = tickets_for_sale(db.get_tickets({}, {}), runs);
    const auto buyer = user.user_id;

    for (int run = 0; run < runs; ++run) {
        std::fprintf(stderr, "  run %d/%d\n", run + 1, runs);
        // The two fetches back to back, so that both meet the allocator in one state.
        const double fetch = seconds_of([&] { bare_fetch(conn.get()); });
        Rows rows;
        const double get = seconds_of([&] { rows = db.get_tickets({}, {}); });
        double fill = 0;
        {
            PgResult result = bare_fetch(conn.get());
            auto table = new_table();
            fill = seconds_of([&] {
                bare_fill(table.get(), result.get());
                settle();
            });
        }
        settle();
        double program_fill = 0;
        {
            auto table = shown_table();
            program_fill = seconds_of([&] {
                fill_table(table.get(), rows, TICKET_KEYS);
                settle();
            });
        }
        rows = {};
        settle();
        const double refresh = seconds_of([&] {
            tab->refresh();
            settle();
        });
        const QString csv_path = dir.filePath(QStringLiteral("tickets.csv"));
        const double csv = seconds_of([&] {
            MessageBox::set_next_save_path(csv_path);
            export_to_csv(tab->table, tab.get());
        });
        QFile::remove(csv_path);
        const double copy = psql_copy(config, dir.filePath(QStringLiteral("copy.csv")));
        QFile::remove(dir.filePath(QStringLiteral("copy.csv")));
        const double sale = seconds_of([&] {
            db.sell_ticket(for_sale[static_cast<std::size_t>(run)], buyer, QStringLiteral("карта"));
            tab->refresh();
            settle();
        });
        sign_in_series.values.push_back(seconds_of([&] { sign_in(db); }));
        if (with_window) {
            s[QStringLiteral("window")].values.push_back(seconds_of([&] {
                MainWindow window(db, user);
                window.show();
                settle();
            }));
            settle();
        }

        s[QStringLiteral("fetch")].values.push_back(fetch);
        s[QStringLiteral("get")].values.push_back(get);
        s[QStringLiteral("get/fetch")].values.push_back(get / fetch);
        s[QStringLiteral("bare_fill")].values.push_back(fill);
        s[QStringLiteral("fill")].values.push_back(program_fill);
        s[QStringLiteral("fill/bare")].values.push_back(program_fill / fill);
        s[QStringLiteral("refresh")].values.push_back(refresh);
        s[QStringLiteral("refresh/floor")].values.push_back(refresh / (fetch + fill));
        s[QStringLiteral("csv")].values.push_back(csv);
        s[QStringLiteral("copy")].values.push_back(copy);
        s[QStringLiteral("csv/copy")].values.push_back(csv / copy);
        s[QStringLiteral("sale")].values.push_back(sale);
    }
    tab.reset();
    MessageBox::clear_shown();

    std::fprintf(stderr, "  memory cases\n");
    const auto bare = run_memory_child(QStringLiteral("bare"));
    const auto tab_memory = run_memory_child(QStringLiteral("tab"));
    const double bare_row = bare.at("held_bytes") / std::max(1.0, bare.at("rows"));
    const double tab_row = tab_memory.at("held_bytes") / std::max(1.0, tab_memory.at("rows"));

    const auto row = [](const QString& what, const QString& floor, const QString& program, const QString& ratio) {
        std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(floor), qPrintable(program),
                    qPrintable(ratio));
    };
    std::printf("%d tickets listed, %d runs; median (min–max)\n\n", listed, runs);
    std::printf("| measure | floor | program | ratio (same run) |\n|---|---|---|---|\n");
    row(QStringLiteral("fetch of the list: bare libpq / `get_tickets`"), seconds_cell(s["fetch"]), seconds_cell(s["get"]),
        ratio_cell(s["get/fetch"]));
    row(QStringLiteral("fill: bare `QTableWidget` / `fill_table`"), seconds_cell(s["bare_fill"]), seconds_cell(s["fill"]),
        ratio_cell(s["fill/bare"]));
    row(QStringLiteral("refresh of a full tickets tab, against fetch + bare fill"), QStringLiteral("—"),
        seconds_cell(s["refresh"]), ratio_cell(s["refresh/floor"]));
    row(QStringLiteral("CSV of the list to a file: psql `\\copy` / `export_to_csv`"), seconds_cell(s["copy"]),
        seconds_cell(s["csv"]), ratio_cell(s["csv/copy"]));
    row(QStringLiteral("peak memory: bare fetch + fill / tab built and refreshed"),
        QStringLiteral("%1 MiB").arg(bare.at("peak_rss_kib") / 1024, 0, 'f', 0),
        QStringLiteral("%1 MiB").arg(tab_memory.at("peak_rss_kib") / 1024, 0, 'f', 0),
        QStringLiteral("%1×").arg(tab_memory.at("peak_rss_kib") / bare.at("peak_rss_kib"), 0, 'f', 2));
    row(QStringLiteral("heap held per listed row once shown: bare table / tab"), QStringLiteral("%1 B").arg(bare_row, 0, 'f', 0),
        QStringLiteral("%1 B").arg(tab_row, 0, 'f', 0), QStringLiteral("%1×").arg(tab_row / bare_row, 0, 'f', 2));
    row(QStringLiteral("one sale: `sell_ticket` and the refreshed list"), QStringLiteral("—"), seconds_cell(s["sale"]),
        QStringLiteral("—"));
    if (with_window)
        row(QStringLiteral("main window of an admin, built and first shown"), QStringLiteral("—"),
            seconds_cell(s["window"]), QStringLiteral("—"));
    row(QStringLiteral("sign-in password check (`verify_password`)"), QStringLiteral("—"), seconds_cell(sign_in_series),
        QStringLiteral("—"));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    keep_freed_memory();
    QApplication app(argc, argv);
    app.setStyleSheet(STYLE);
    const QStringList args = QApplication::arguments();
    try {
        if (const auto at = args.indexOf(QStringLiteral("--memory")); at >= 0 && at + 1 < args.size())
            return memory_case(args[at + 1]);
        int runs = 5;
        if (const auto at = args.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < args.size())
            runs = std::max(1, args[at + 1].toInt());
        return timed_runs(runs, !args.contains(QStringLiteral("--no-window")));
    } catch (const DatabaseError& e) {
        fail(e.message());
    } catch (const std::exception& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
}
