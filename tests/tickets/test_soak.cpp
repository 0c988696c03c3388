// Several clients, each with its own connection on a thread of its own, sell, edit,
// delete and add tickets at random over a few seats for a bounded time. Afterwards no
// ticket has two sales, every sale belongs to a sold ticket that still exists, and the
// audit trail holds one row for every change that was committed.
// THEATRE_SOAK_SECONDS sets the run's length (10 s unless told, at most 600).
#include "tests/support/test_database.h"
#include "tests/tickets/ticket_fixture.h"

#include <QThread>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 4;
constexpr int SEATS = 6;                      // seats 1..6 of one hall
constexpr int TIMES_OPEN = 3;                 // performances open for sale at any moment
constexpr int RECENT = 12;                    // tickets a client picks from
constexpr std::int64_t MAX_OPS_PER_CLIENT = 200000;
constexpr int DEFAULT_SECONDS = 10;
constexpr int MAX_SECONDS = 600;

const QString CHANGED_MEANWHILE = QStringLiteral(
    "Билет изменён или удалён другим пользователем, пока была открыта форма. Обновите список и попробуйте снова.");

enum Op { sell, edit, deletion, add, OP_COUNT };
const char* const OP_NAMES[OP_COUNT] = {"sell", "edit", "delete", "add"};

// The refusals a busy office meets: the ticket went or was sold, the form is stale, the
// seat is taken. Two edits that swap two seats at once wait for each other on the seat
// key, and the server ends one of them. Anything else is an error.
bool is_refusal(const QString& message)
{
    return message == QStringLiteral("Билет не найден") || message.startsWith(QStringLiteral("Билет недоступен"))
        || message == QStringLiteral("Нельзя удалить проданный билет!") || message == CHANGED_MEANWHILE
        || message.startsWith(QStringLiteral("duplicate key value violates unique constraint "
                                             "\"tickets_seat_id_event_datetime_key\""))
        || message.startsWith(QStringLiteral("deadlock detected"));
}

struct Tally {
    std::array<std::int64_t, OP_COUNT> done{};
    std::array<std::int64_t, OP_COUNT> refused{};
    std::int64_t errors = 0;
    QStringList first_errors;
    std::set<std::int64_t> sold;
};

class SoakClient {
public:
    SoakClient(const ConnectionConfig& config, unsigned seed, Clock::time_point start, Clock::time_point stop)
        : random_(seed), start_(start), stop_(stop)
    {
        connected_ = db_.connect(config);
    }

    bool connected() const { return connected_; }
    const Tally& tally() const { return tally_; }

    void run()
    {
        for (std::int64_t n = 0; n < MAX_OPS_PER_CLIENT && Clock::now() < stop_; ++n) {
            if (n % 8 == 0)
                refresh();
            const Op op = static_cast<Op>(pick(0, OP_COUNT - 1));
            try {
                perform(op);
                ++tally_.done[op];
            } catch (const DatabaseError& error) {
                if (is_refusal(error.message())) {
                    ++tally_.refused[op];
                } else {
                    ++tally_.errors;
                    if (tally_.first_errors.size() < 5)
                        tally_.first_errors << QStringLiteral("%1: %2").arg(OP_NAMES[op], error.message());
                }
            }
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // The newest tickets, as a cashier's freshly loaded list would show them.
    void refresh()
    {
        try {
            recent_.clear();
            for (const RowRecord& row : db_.execute(QStringLiteral("SELECT ticket_id FROM tickets"
                                                                   " ORDER BY ticket_id DESC LIMIT $1"),
                                                    {std::int64_t{RECENT}}))
                recent_.push_back(std::get<std::int64_t>(row.at(0)));
        } catch (const DatabaseError& error) {
            ++tally_.errors;
            tally_.first_errors << QStringLiteral("list: %1").arg(error.message());
        }
    }

    std::int64_t some_ticket()
    {
        return recent_.empty() ? 1 : recent_[static_cast<std::size_t>(pick(0, static_cast<int>(recent_.size()) - 1))];
    }

    // One of the few performances open now; the window moves on every second, so new
    // seats come up while the run goes on.
    QString some_time()
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
        const QDateTime first(QDate(2030, 1, 1), QTime(19, 0));
        return first.addDays(elapsed + pick(0, TIMES_OPEN - 1)).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }

    QString some_open_status() { return pick(0, 3) ? QStringLiteral("доступен") : QStringLiteral("бронь"); }

    void perform(Op op)
    {
        switch (op) {
        case sell: {
            const std::int64_t ticket = some_ticket();
            db_.sell_ticket(ticket, pick(1, 2), QStringLiteral("карта"));
            tally_.sold.insert(ticket);
            return;
        }
        case edit: {
            // As the editor does: read when the form opens, save a moment later. A sold
            // ticket keeps its status, as a cashier reopening one would leave it.
            const std::int64_t ticket = some_ticket();
            const std::optional<RowRecord> as_read = db_.get_ticket(ticket);
            QThread::usleep(static_cast<unsigned long>(pick(0, 2000)));
            TicketData data{1, 1, pick(1, SEATS), some_time(), pick(100, 3000) / 1.0, some_open_status()};
            if (as_read) {
                if (pick(0, 1)) {
                    data.seat_id = std::get<std::int64_t>(as_read->value(QStringLiteral("seat_id")));
                    data.event_datetime = value_text(as_read->value(QStringLiteral("event_datetime")));
                }
                if (value_text(as_read->value(QStringLiteral("status"))) == QStringLiteral("продан"))
                    data.status = QStringLiteral("продан");
            }
            db_.update_ticket(ticket, data, as_read);
            return;
        }
        case deletion:
            db_.delete_ticket(some_ticket());
            return;
        case add:
            db_.add_ticket(TicketData{1, 1, pick(1, SEATS), some_time(), pick(100, 3000) / 1.0, some_open_status()});
            return;
        case OP_COUNT:
            break;
        }
    }

    Database db_;
    bool connected_ = false;
    std::mt19937 random_;
    Clock::time_point start_;
    Clock::time_point stop_;
    std::vector<std::int64_t> recent_;
    Tally tally_;
};

int soak_seconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("THEATRE_SOAK_SECONDS", &ok);
    return ok ? std::clamp(seconds, 1, MAX_SECONDS) : DEFAULT_SECONDS;
}

std::int64_t count(Database& admin, const QString& sql, const Params& params = {})
{
    return scalar(admin, sql, params).toLongLong();
}

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clients_selling_editing_deleting_and_adding_at_once()
    {
        TestDatabase db;
        Database& admin = db.admin();
        for (const char* sql : {
                 "INSERT INTO halls (hall_id, name) VALUES (1, 'Зал')",
                 "INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category)"
                 " SELECT n, 1, 1, n, 'партер' FROM generate_series(1, 6) n",
                 "INSERT INTO shows (show_id, title) VALUES (1, 'Чайка')",
                 "INSERT INTO accounting (accounting_id, manager_name) VALUES (1, 'Петрова')",
                 "INSERT INTO users (user_id, last_name, name, email, password_hash, role) VALUES"
                 " (1, 'Орлова', 'Вера', 'vera@mail.test', 'x', 'buyer'),"
                 " (2, 'Кузнецов', 'Глеб', 'gleb@mail.test', 'x', 'buyer')",
                 "INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)"
                 " SELECT 1, n, 1, '2030-01-01 19:00', 500, 'доступен' FROM generate_series(1, 6) n",
                 "TRUNCATE audit_log",
             })
            admin.execute(QString::fromUtf8(sql));
        const std::int64_t tickets_before = count(admin, "SELECT count(*) FROM tickets");

        const int seconds = soak_seconds();
        const unsigned seed = std::random_device{}();
        const Clock::time_point start = Clock::now();
        const Clock::time_point stop = start + std::chrono::seconds(seconds);
        std::vector<std::unique_ptr<SoakClient>> clients;
        for (int i = 0; i < CLIENTS; ++i) {
            clients.push_back(std::make_unique<SoakClient>(db.office_config(), seed + static_cast<unsigned>(i), start, stop));
            QVERIFY(clients.back()->connected());
        }
        std::vector<std::thread> threads;
        for (auto& client : clients)
            threads.emplace_back([&client] { client->run(); });
        for (std::thread& thread : threads)
            thread.join();

        Tally total;
        for (const auto& client : clients) {
            const Tally& t = client->tally();
            for (int op = 0; op < OP_COUNT; ++op) {
                total.done[op] += t.done[op];
                total.refused[op] += t.refused[op];
            }
            total.errors += t.errors;
            total.first_errors << t.first_errors;
            total.sold.insert(t.sold.begin(), t.sold.end());
        }
        std::printf("soak: %d clients, %d s, seed %u\n", CLIENTS, seconds, seed);
        std::int64_t all_done = 0, all_refused = 0;
        for (int op = 0; op < OP_COUNT; ++op) {
            std::printf("soak: %-6s %7lld done %7lld refused\n", OP_NAMES[op], static_cast<long long>(total.done[op]),
                        static_cast<long long>(total.refused[op]));
            all_done += total.done[op];
            all_refused += total.refused[op];
        }
        std::printf("soak: all    %7lld done %7lld refused %lld errors\n", static_cast<long long>(all_done),
                    static_cast<long long>(all_refused), static_cast<long long>(total.errors));
        std::fflush(stdout);
        // Sales: one per ticket, each of a ticket that exists and is sold; no sold ticket went.
        QCOMPARE(count(admin, "SELECT count(*) FROM (SELECT 1 FROM sales GROUP BY ticket_id HAVING count(*) > 1) twice"),
                 std::int64_t{0});
        QCOMPARE(scalar(admin, "SELECT string_agg(concat_ws(' ', s.ticket_id, t.status), ', ') FROM sales s"
                               " LEFT JOIN tickets t ON t.ticket_id = s.ticket_id WHERE t.status IS DISTINCT FROM 'продан'"),
                 QString());
        QCOMPARE(count(admin, "SELECT count(*) FROM sales"), total.done[sell]);
        QStringList sold_ids;
        for (const std::int64_t id : total.sold)
            sold_ids << QString::number(id);
        QCOMPARE(std::size_t(count(admin, "SELECT count(*) FROM tickets WHERE status = 'продан'"
                                          " AND ticket_id = ANY (string_to_array($1, ',')::integer[])",
                                   {sold_ids.join(',')})),
                 total.sold.size());
        QCOMPARE(count(admin, "SELECT count(*) FROM (SELECT 1 FROM tickets GROUP BY seat_id, event_datetime"
                              " HAVING count(*) > 1) twice"),
                 std::int64_t{0});

        // The audit trail: one row per committed change. A deletion of a ticket that was
        // gone already changes nothing, so deletions are counted by what went.
        const std::int64_t tickets_after = count(admin, "SELECT count(*) FROM tickets");
        const QString audit = "SELECT count(*) FROM audit_log WHERE table_name = $1 AND operation = $2";
        QCOMPARE(count(admin, audit, {QStringLiteral("tickets"), QStringLiteral("INSERT")}), total.done[add]);
        QCOMPARE(count(admin, audit, {QStringLiteral("tickets"), QStringLiteral("UPDATE")}),
                 total.done[edit] + total.done[sell]);
        const std::int64_t deleted = tickets_before + total.done[add] - tickets_after;
        QVERIFY(deleted <= total.done[deletion]);
        QCOMPARE(count(admin, audit, {QStringLiteral("tickets"), QStringLiteral("DELETE")}), deleted);
        QCOMPARE(count(admin, audit, {QStringLiteral("sales"), QStringLiteral("INSERT")}), total.done[sell]);
        QCOMPARE(count(admin, "SELECT count(*) FROM audit_log WHERE (table_name, operation) NOT IN"
                              " (('tickets', 'INSERT'), ('tickets', 'UPDATE'), ('tickets', 'DELETE'), ('sales', 'INSERT'))"),
                 std::int64_t{0});
        QVERIFY2(total.errors == 0, qPrintable(total.first_errors.join('\n')));
    }
};

QTEST_GUILESS_MAIN(SoakTest)
#include "test_soak.moc"
