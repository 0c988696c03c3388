// Times a box office's day against a generated database and prints two Markdown tables:
// the ticket list (fetch, fill, refresh, CSV, memory) beside its floors, and every action
// of the day (sign-in, each role's window, the sale dialog and its popup, a whole sale,
// each tab's refresh, the reports, a one-show search, the ticket editor) beside its
// floor: the very statements that the action sent, run again by bare libpq, each result
// put into a plain widget. Each figure is the median of the runs with min and max, each
// ratio taken within one run. Memory is measured in child processes of this same binary.
//
// Connects with the program's own settings (DB_HOST, DB_PORT, DB_NAME) and the login in
// BENCH_USER / BENCH_PASSWORD. The database must hold the admin "admin@bench.local" with
// the password "admin123" (bench/generate.sql).
//
//   bench_ticket_office [--runs N] [--no-window]
//   bench_ticket_office --memory bare|tab|narrowed|small   (child: prints its own figures)
//   bench_ticket_office --first-sign-in                     (child: prints its first check)

#include "app/startup.h"
#include "db/database.h"
#include "presentation/csv.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"
#include "presentation/style.h"
#include "workspace/main_window.h"
#include "workspace/reports_tab.h"
#include "workspace/sales_tab.h"
#include "workspace/sell_dialog.h"
#include "workspace/ticket_dialog.h"
#include "workspace/tickets_tab.h"
#include "workspace/users_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QStringListModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <dlfcn.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// --- what the gateway sends, recorded so that a floor runs the very same statements

namespace {

struct SentStatement {
    QByteArray sql;
    std::vector<std::optional<QByteArray>> params;  // none for null
    std::vector<int> formats;                        // 0 text, 1 binary
};

std::vector<SentStatement>* recording = nullptr;

}  // namespace

// Stands in for libpq's own for this executable (and the gateway linked into it): notes
// the statement and its parameters, then hands the call on unchanged.
extern "C" int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                                 const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                                 int resultFormat)
{
    using Real = int (*)(PGconn*, const char*, int, const Oid*, const char* const*, const int*, const int*, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "PQsendQueryParams"));
    if (recording) {
        SentStatement sent{QByteArray(command), {}, {}};
        for (int i = 0; i < nParams; ++i) {
            const int format = paramFormats ? paramFormats[i] : 0;
            sent.formats.push_back(format);
            if (!paramValues || !paramValues[i])
                sent.params.emplace_back();
            else if (format == 1)
                sent.params.emplace_back(QByteArray(paramValues[i], paramLengths[i]));
            else
                sent.params.emplace_back(QByteArray(paramValues[i]));
        }
        recording->push_back(std::move(sent));
    }
    return real(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}

// An earlier program run by tools/bench.sh --baseline keeps its cells on the heap and has
// no such function: the weak reference is then null.
[[gnu::weak]] std::size_t table_cell_bytes();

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

// Lets pending paints and deferred deletions happen, as the event loop would. A view's
// delayed layout runs on a zero timer that one pass may start but not reach: a few passes
// keep an action's own work from falling into the next action's time.
void settle()
{
    for (int pass = 0; pass < 3; ++pass) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

double seconds_of(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// A figure of /proc/self/status in KiB: VmRSS is what this process holds now, VmHWM its
// high-water mark (getrusage() would also count the parent's peak from before the exec).
long status_kib(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read /proc/self/status"));
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLong();
    }
    fail(QStringLiteral("no %1 in /proc/self/status").arg(QString::fromLatin1(field)));
}

// Bytes the allocator hands out right now, and the slabs that the table cells take:
// freed memory counts even when it stays mapped.
double heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    const std::size_t cells = &table_cell_bytes ? table_cell_bytes() : 0;
    return static_cast<double>(info.uordblks + info.hblkhd + cells);
}

SignedInUser sign_in(Database& db)
{
    const auto user = db.verify_password(ADMIN_EMAIL, ADMIN_PASSWORD);
    if (!user)
        fail(QStringLiteral("%1 cannot sign in: was the database made by bench/generate.sql?").arg(ADMIN_EMAIL));
    return *user;
}

void connect_or_fail(Database& db, const ConnectionConfig& config)
{
    if (!db.connect(config))
        fail(QStringLiteral("cannot connect"));
}

PgResult bare_query(PGconn* conn, const char* sql)
{
    PgResult result(PQexec(conn, sql));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        fail(QString::fromUtf8(PQresultErrorMessage(result.get())));
    return result;
}

// The search of one show: the longest title, which no other title contains (the
// generated repertoire has each title once, and once more as a new production).
QString one_show_search(PGconn* conn)
{
    const PgResult result = bare_query(conn, "SELECT title FROM shows ORDER BY length(title) DESC, title LIMIT 1");
    if (PQntuples(result.get()) == 0)
        fail(QStringLiteral("no shows"));
    return QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
}

// --- memory cases, each in a process of its own so that its peak is its own

int memory_case(const QString& which)
{
    const ConnectionConfig config = bench_config();
    MessageBox::intercept();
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
        static Database db;
        const SignedInUser user{1, {}, {}, {}, QStringLiteral("admin"), true};
        std::unique_ptr<TicketsTab> tab;
        if (which == QLatin1String("small")) {
            // A fresh program that shows only the one show's tickets: its first load
            // finds no session and shows nothing, so the search is its only list.
            tab = std::make_unique<TicketsTab>(db, user);
            connect_or_fail(db, config);
        } else {
            // A tab built with the whole list, then refreshed: a full table is replaced.
            connect_or_fail(db, config);
            tab = std::make_unique<TicketsTab>(db, user);
        }
        tab->resize(1100, 680);
        tab->show();
        settle();
        if (which != QLatin1String("small"))
            tab->refresh();
        if (which != QLatin1String("tab")) {
            PgConn conn = bare_connect(config);
            tab->search_edit->setText(one_show_search(conn.get()));
            tab->refresh();
        }
        settle();
        rows = tab->table->rowCount();
        keep = std::move(tab);
    }
    const double held = heap_in_use() - before;
    std::printf("rows %ld\npeak_rss_kib %ld\nrss_kib %ld\nheld_bytes %.0f\n", rows, status_kib("VmHWM"),
                status_kib("VmRSS"), held);
    return 0;
}

// The first password check of a fresh process, then a second one.
int first_sign_in_case()
{
    Database db;
    connect_or_fail(db, bench_config());
    const double first = seconds_of([&] { sign_in(db); });
    const double later = seconds_of([&] { sign_in(db); });
    std::printf("first %.6f\nlater %.6f\n", first, later);
    return 0;
}

std::map<std::string, double> run_child(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        fail(QStringLiteral("child case %1 failed").arg(arguments.join(QLatin1Char(' '))));
    std::map<std::string, double> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const auto parts = line.split(' ');
        if (parts.size() == 2)
            figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return figures;
}

std::map<std::string, double> run_memory_child(const QString& which)
{
    return run_child({QStringLiteral("--memory"), which});
}

// --- floors of the actions

// Runs `work` and keeps what the gateway sent meanwhile, less the transaction's frame
// (BEGIN, the per-transaction settings, COMMIT), which a bare fetch does not need.
double recorded(std::vector<SentStatement>& sent, const std::function<void()>& work)
{
    std::vector<SentStatement> all;
    recording = &all;
    const double seconds = seconds_of(work);
    recording = nullptr;
    sent.clear();
    for (SentStatement& statement : all) {
        const QByteArray word = statement.sql.trimmed().toUpper();
        if (word == "BEGIN" || word == "COMMIT" || word == "ROLLBACK" || word.startsWith("SET ")
            || word.contains("SET_CONFIG("))
            continue;
        sent.push_back(std::move(statement));
    }
    if (sent.empty())
        fail(QStringLiteral("an action sent no statement"));
    return seconds;
}

PgResult bare_exec(PGconn* conn, const SentStatement& statement)
{
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& param : statement.params) {
        values.push_back(param ? param->constData() : nullptr);
        lengths.push_back(param ? static_cast<int>(param->size()) : 0);
    }
    PgResult result(PQexecParams(conn, statement.sql.constData(), static_cast<int>(values.size()), nullptr,
                                 values.data(), lengths.data(), statement.formats.data(), 0));
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(QString::fromUtf8(PQresultErrorMessage(result.get())));
    return result;
}

// The floor of an action that shows lists: its statements by bare libpq, each result
// that has rows put into a plain table (shown), then the event loop let run.
double table_floor(PGconn* conn, const std::vector<SentStatement>& sent)
{
    std::vector<std::unique_ptr<QTableWidget>> tables;
    const double seconds = seconds_of([&] {
        for (const SentStatement& statement : sent) {
            const PgResult result = bare_exec(conn, statement);
            if (PQntuples(result.get()) == 0)
                continue;
            QStringList headers;
            for (int c = 0; c < PQnfields(result.get()); ++c)
                headers << QString::fromUtf8(PQfname(result.get(), c));
            tables.emplace_back(make_table(headers));
            tables.back()->resize(1100, 560);
            bare_fill(tables.back().get(), result.get());
        }
        settle();
    });
    tables.clear();
    settle();
    return seconds;
}

// The cheapest buyer list: one text per row (its fields joined), handed to a combo box
// in one string list model, sized without measuring its items, in a dialog (not shown).
struct ComboFloor {
    std::unique_ptr<QDialog> dialog;
    QComboBox* combo = nullptr;
};

ComboFloor combo_floor(PGconn* conn, const SentStatement& users)
{
    ComboFloor floor{std::make_unique<QDialog>(), nullptr};
    const PgResult result = bare_exec(conn, users);
    QStringList texts;
    texts.reserve(PQntuples(result.get()));
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        QString text;
        for (int c = 0; c < PQnfields(result.get()); ++c)
            text += QString::fromUtf8(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)) + QLatin1Char(' ');
        texts << text;
    }
    floor.combo = new QComboBox(floor.dialog.get());
    floor.combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    floor.combo->setMinimumContentsLength(30);
    static_cast<QListView*>(floor.combo->view())->setUniformItemSizes(true);
    floor.combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    floor.combo->setModel(new QStringListModel(texts, floor.combo));
    auto* layout = new QVBoxLayout(floor.dialog.get());
    layout->addWidget(floor.combo);
    floor.dialog->setFixedWidth(380);
    return floor;
}

// The floor of a password check: its statement by bare libpq and one argon2id
// verification of the stored hash it returned.
double sign_in_floor(PGconn* conn, const std::vector<SentStatement>& sent)
{
    return seconds_of([&] {
        for (const SentStatement& statement : sent) {
            const PgResult result = bare_exec(conn, statement);
            const int column = PQfnumber(result.get(), "password_hash");
            if (column < 0 || PQntuples(result.get()) == 0)
                continue;
            const QByteArray typed = ADMIN_PASSWORD.toUtf8();
            if (crypto_pwhash_str_verify(PQgetvalue(result.get(), 0, column), typed.constData(),
                                         static_cast<unsigned long long>(typed.size()))
                != 0)
                fail(QStringLiteral("the floor's password check failed"));
        }
    });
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

int row_of(const QTableWidget* table, std::int64_t ticket_id)
{
    const QString id = QString::number(ticket_id);
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->text() == id)
            return r;
    }
    fail(QStringLiteral("ticket %1 is not listed").arg(ticket_id));
}

// Accepts the sale dialog as soon as it runs, with its first buyer and payment method.
void accept_sale_dialog_when_open()
{
    QTimer::singleShot(0, qApp, [] {
        if (auto* dialog = qobject_cast<SellDialog*>(QApplication::activeModalWidget()))
            dialog->accept();
        else
            fail(QStringLiteral("the sale dialog did not open"));
    });
}

// One action of the day: its label, and the program's and the floor's series.
struct Action {
    QString label;
    Series program;
    Series floor;
    Series ratio;

    void add(double program_seconds, double floor_seconds)
    {
        std::fprintf(stderr, "    %s: %.3f s, floor %.3f s\n", qPrintable(label), program_seconds, floor_seconds);
        program.values.push_back(program_seconds);
        floor.values.push_back(floor_seconds);
        ratio.values.push_back(program_seconds / floor_seconds);
    }
};

class Actions {
public:
    Action& operator[](const QString& label)
    {
        for (Action& action : list_) {
            if (action.label == label)
                return action;
        }
        return list_.emplace_back(Action{label, {}, {}, {}});
    }
    const std::vector<Action>& list() const { return list_; }

private:
    std::vector<Action> list_;  // in the order of first use
};

int timed_runs(int runs, bool with_window)
{
    const ConnectionConfig config = bench_config();
    PgConn conn = bare_connect(config);
    Database db;
    connect_or_fail(db, config);
    MessageBox::intercept();
    QTemporaryDir dir;
    const QString one_show = one_show_search(conn.get());

    std::map<QString, Series> s;
    Actions actions;
    std::vector<SentStatement> sent;
    const SignedInUser admin = sign_in(db);
    SignedInUser cashier = admin;
    cashier.role = QStringLiteral("cashier");

    // The tabs under test are built once and refreshed in every run.
    auto tab = std::make_unique<TicketsTab>(db, admin);
    tab->resize(1100, 680);
    tab->show();
    auto sales = std::make_unique<SalesTab>(db, admin);
    auto users = std::make_unique<UsersTab>(db, admin);
    auto reports = std::make_unique<ReportsTab>(db);
    for (QWidget* other : {static_cast<QWidget*>(sales.get()), static_cast<QWidget*>(users.get()),
                           static_cast<QWidget*>(reports.get())}) {
        other->resize(1100, 680);
        other->show();
    }
    settle();
    const int listed = tab->table->rowCount();
    const std::vector<std::int64_t> for_sale = tickets_for_sale(db.get_tickets({}, {}), runs);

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
        const double refresh = recorded(sent, [&] {
            tab->refresh();
            settle();
        });
        actions[QStringLiteral("tickets tab refresh (whole list)")].add(refresh, table_floor(conn.get(), sent));
        const QString csv_path = dir.filePath(QStringLiteral("tickets.csv"));
        const double csv = seconds_of([&] {
            MessageBox::set_next_save_path(csv_path);
            export_to_csv(tab->table, tab.get());
        });
        QFile::remove(csv_path);
        const double copy = psql_copy(config, dir.filePath(QStringLiteral("copy.csv")));
        QFile::remove(dir.filePath(QStringLiteral("copy.csv")));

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

        // Sign-in: the first check of a fresh process, and a later one here.
        const auto first = run_child({QStringLiteral("--first-sign-in")});
        const double later = recorded(sent, [&] { sign_in(db); });
        const double check_floor = sign_in_floor(conn.get(), sent);
        actions[QStringLiteral("sign-in, first check of a run")].add(first.at("first"), check_floor);
        actions[QStringLiteral("sign-in, a later check")].add(later, check_floor);

        if (with_window) {
            for (const SignedInUser* user : {&admin, static_cast<const SignedInUser*>(&cashier)}) {
                const double window = recorded(sent, [&] {
                    MainWindow main_window(db, *user);
                    main_window.show();
                    settle();
                });
                settle();
                actions[QStringLiteral("main window of %1, built and first shown").arg(APP_ROLES.value(user->role))]
                    .add(window, table_floor(conn.get(), sent));
            }
        }

        // The sale dialog on its own: built (the buyers fetched), first shown, its buyer list opened.
        {
            std::unique_ptr<SellDialog> dialog;
            const double built = recorded(sent, [&] { dialog = std::make_unique<SellDialog>(db, tab.get()); });
            const double shown = seconds_of([&] {
                dialog->show();
                settle();
            });
            const double popup = seconds_of([&] {
                dialog->user_cb->showPopup();
                settle();
            });
            dialog->user_cb->hidePopup();
            dialog.reset();
            settle();
            ComboFloor floor;
            const double floor_built = seconds_of([&] { floor = combo_floor(conn.get(), sent.front()); });
            const double floor_shown = seconds_of([&] {
                floor.dialog->show();
                settle();
            });
            const double floor_popup = seconds_of([&] {
                floor.combo->showPopup();
                settle();
            });
            floor.combo->hidePopup();
            floor = {};
            settle();
            actions[QStringLiteral("sale dialog built (the buyers fetched)")].add(built, floor_built);
            actions[QStringLiteral("sale dialog, first shown")].add(shown, floor_shown);
            actions[QStringLiteral("sale dialog, buyer list opened")].add(popup, floor_popup);
        }

        // A whole sale: "💳 Продать" on a ticket for sale, OK in the dialog, the refreshed list.
        tab->table->setCurrentCell(row_of(tab->table, for_sale[static_cast<std::size_t>(run)]), 0);
        const double sale = recorded(sent, [&] {
            accept_sale_dialog_when_open();
            tab->btn_sell->click();
            settle();
        });
        if (MessageBox::shown().empty() || MessageBox::shown().back().title != QStringLiteral("Успех"))
            fail(QStringLiteral("the sale did not succeed"));
        MessageBox::clear_shown();
        actions[QStringLiteral("a whole sale, from \"💳 Продать\" to the refreshed list")].add(
            sale, table_floor(conn.get(), sent));

        const int sold_row = row_of(tab->table, for_sale[static_cast<std::size_t>(run)]);
        const double editor = recorded(sent, [&] {
            const int row = sold_row;
            TicketDialog dialog(db,
                                TicketPrefill{tab->table->item(row, 0)->text().toLongLong(),
                                              tab->table->item(row, 7)->text().toDouble(),
                                              tab->table->item(row, 8)->text()},
                                tab.get());
            dialog.show();
            settle();
        });
        settle();
        actions[QStringLiteral("ticket editor opened on a ticket")].add(editor, table_floor(conn.get(), sent));

        const double sales_refresh = recorded(sent, [&] {
            sales->refresh();
            settle();
        });
        actions[QStringLiteral("sales tab refresh (whole list, with its total)")].add(sales_refresh,
                                                                                     table_floor(conn.get(), sent));
        const double users_refresh = recorded(sent, [&] {
            users->refresh();
            settle();
        });
        actions[QStringLiteral("users tab refresh")].add(users_refresh, table_floor(conn.get(), sent));
        const double revenue = recorded(sent, [&] {
            reports->show_revenue();
            settle();
        });
        actions[QStringLiteral("reports: revenue by show")].add(revenue, table_floor(conn.get(), sent));
        const double audit = recorded(sent, [&] {
            reports->show_audit();
            settle();
        });
        actions[QStringLiteral("reports: audit log")].add(audit, table_floor(conn.get(), sent));

        // A search for one show narrows the whole list; the list is whole again afterwards.
        tab->search_edit->setText(one_show);
        const double search = recorded(sent, [&] {
            tab->refresh();
            settle();
        });
        actions[QStringLiteral("tickets tab: search for one show")].add(search, table_floor(conn.get(), sent));
        tab->search_edit->clear();
        tab->refresh();
        settle();
    }
    tab.reset();
    sales.reset();
    users.reset();
    reports.reset();
    settle();
    MessageBox::clear_shown();

    std::fprintf(stderr, "  memory cases\n");
    const auto bare = run_memory_child(QStringLiteral("bare"));
    const auto tab_memory = run_memory_child(QStringLiteral("tab"));
    const auto narrowed = run_memory_child(QStringLiteral("narrowed"));
    const auto small = run_memory_child(QStringLiteral("small"));
    const double bare_row = bare.at("held_bytes") / std::max(1.0, bare.at("rows"));
    const double tab_row = tab_memory.at("held_bytes") / std::max(1.0, tab_memory.at("rows"));
    const auto mib = [](double kib) { return QStringLiteral("%1 MiB").arg(kib / 1024, 0, 'f', 0); };

    const auto row = [](const QString& what, const QString& floor, const QString& program, const QString& ratio) {
        std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(floor), qPrintable(program),
                    qPrintable(ratio));
    };
    std::printf("%d tickets listed, %d runs; median (min–max)\n\n", listed, runs);
    std::printf("### The ticket list\n\n");
    std::printf("| measure | floor | program | ratio (same run) |\n|---|---|---|---|\n");
    row(QStringLiteral("fetch of the list: bare libpq / `get_tickets`"), seconds_cell(s["fetch"]), seconds_cell(s["get"]),
        ratio_cell(s["get/fetch"]));
    row(QStringLiteral("fill: bare `QTableWidget` / `fill_table`"), seconds_cell(s["bare_fill"]), seconds_cell(s["fill"]),
        ratio_cell(s["fill/bare"]));
    row(QStringLiteral("refresh of a full tickets tab, against fetch + bare fill"), QStringLiteral("—"),
        seconds_cell(s["refresh"]), ratio_cell(s["refresh/floor"]));
    row(QStringLiteral("CSV of the list to a file: psql `\\copy` / `export_to_csv`"), seconds_cell(s["copy"]),
        seconds_cell(s["csv"]), ratio_cell(s["csv/copy"]));
    row(QStringLiteral("peak memory: bare fetch + fill / tab built and refreshed"), mib(bare.at("peak_rss_kib")),
        mib(tab_memory.at("peak_rss_kib")),
        QStringLiteral("%1×").arg(tab_memory.at("peak_rss_kib") / bare.at("peak_rss_kib"), 0, 'f', 2));
    row(QStringLiteral("heap held per listed row once shown: bare table / tab"), QStringLiteral("%1 B").arg(bare_row, 0, 'f', 0),
        QStringLiteral("%1 B").arg(tab_row, 0, 'f', 0), QStringLiteral("%1×").arg(tab_row / bare_row, 0, 'f', 2));
    row(QStringLiteral("resident after a one-show search narrowed the whole list (%1 rows): a fresh program "
                       "showing only them / this one")
            .arg(narrowed.at("rows")),
        mib(small.at("rss_kib")), mib(narrowed.at("rss_kib")),
        QStringLiteral("%1×").arg(narrowed.at("rss_kib") / small.at("rss_kib"), 0, 'f', 2));
    row(QStringLiteral("peak memory of that narrowing program (whole list, refreshed, narrowed)"), QStringLiteral("—"),
        mib(narrowed.at("peak_rss_kib")), QStringLiteral("—"));

    std::printf("\n### A box office's day\n\n");
    std::printf("| action | floor | program | ratio (same run) |\n|---|---|---|---|\n");
    for (const Action& action : actions.list())
        row(action.label, seconds_cell(action.floor), seconds_cell(action.program), ratio_cell(action.ratio));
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
        if (args.contains(QStringLiteral("--first-sign-in")))
            return first_sign_in_case();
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
