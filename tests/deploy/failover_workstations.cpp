// Workstations selling through the program's gateway while failover_drill.sh fails the
// primary under them: some through PgBouncer (each keeps its gateway, which connects again
// by itself when PgBouncer closed its connection; none is restarted), some straight to
// both servers with target_session_attrs=read-write (restarted the moment the fault hits).
// Afterwards, on the new primary: every sale whose commit returned is there, no ticket has
// two sales, sold tickets and sales agree, and every sale there is one that a desk was told
// went through or was told may have (none that it was told failed); the old
// primary is a standby that holds the same sales, and a connection left open to it since
// before the fault never sells there (once the old primary closed it, its gateway connects
// again, to the new one). Prints how long the workstations waited, and how many desks'
// gateways connected again.
#include "db/database.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int THROUGH_BOUNCER = 12;
constexpr int STRAIGHT = 4;
constexpr auto PACE = 100ms;             // between one workstation's sales
constexpr auto WARM_UP = 3s;
constexpr auto AFTER_RECOVERY = 2s;
constexpr auto RECOVERY_CAP = 60s;       // the drill fails if a desk has not sold again by then

QString env(const char* name)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run this program through failover_drill.sh\n", name);
        std::_Exit(2);
    }
    return QString::fromUtf8(value);
}

// One step of the drill's script (fault, heal, rejoined...); its output, trimmed. A step
// that fails ends the run with its words, which the script wrote to standard error.
QString act(const QString& action)
{
    const QByteArray command = (env("THEATRE_DRILL_ACT") + QLatin1Char(' ') + action).toUtf8();
    FILE* pipe = popen(command.constData(), "r");
    QByteArray output;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    if (status != 0) {
        std::fprintf(stderr, "the drill's step failed: %s\n", command.constData());
        std::_Exit(1);
    }
    return QString::fromUtf8(output).trimmed();
}

ConnectionConfig config(const QString& hosts, const QString& port, const QString& user, const QString& password,
                        const QString& target)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DB_HOST"), hosts);
    environment.insert(QStringLiteral("DB_PORT"), port);
    environment.insert(QStringLiteral("DB_NAME"), env("THEATRE_DRILL_DB"));
    ConnectionConfig result = with_login(config_from_environment(environment), user, password);
    // The drill's network is the loopback.
    result.set(QStringLiteral("sslmode"), QStringLiteral("disable"));
    result.set(QStringLiteral("target_session_attrs"), target);
    return result;
}

// Straight to the servers the desk asks for the one that takes writes. Through PgBouncer it
// must not: PgBouncer hands every client the server settings of its first server login, so
// the check would judge by an old answer.
ConnectionConfig office(const QString& hosts, const QString& port, const QString& target)
{
    return config(hosts, port, env("THEATRE_DRILL_LOGIN"), env("THEATRE_DRILL_PASSWORD"), target);
}
ConnectionConfig through_bouncer() { return office(env("THEATRE_DRILL_BOUNCER"), env("THEATRE_DRILL_BOUNCER_PORT"), "any"); }
ConnectionConfig straight_to(const QString& hosts) { return office(hosts, env("THEATRE_DRILL_PORT"), "read-write"); }

ConnectionConfig superuser(const QString& hosts, const QString& target = QStringLiteral("read-write"))
{
    return config(hosts, env("THEATRE_DRILL_PORT"), QStringLiteral("postgres"), env("THEATRE_DRILL_SUPERPASS"), target);
}

bool is_refusal(const QString& message)
{
    return message == QStringLiteral("Билет не найден") || message.startsWith(QStringLiteral("Билет недоступен"));
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

struct Sale {
    std::int64_t ticket;
    Clock::time_point sent, answered;
    enum { acknowledged, refused, failed, uncertain, not_sent } outcome;
};

// One cashier's desk: sells at random among the run's tickets until told to stop, on the
// gateway it connected once (as the program's working session: connect is never called
// again). Straight to the servers it is started when the fault hits, as a workstation
// restarted at once, and connects until a server takes it.
class Workstation {
public:
    Workstation(ConnectionConfig config, unsigned seed, std::int64_t first, std::int64_t last)
        : config_(std::move(config)), random_(seed), tickets_(first, last)
    {
    }

    void run(const std::atomic<bool>& stop)
    {
        while (!stop && !db_.connect(config_))
            std::this_thread::sleep_for(500ms);
        while (!stop) {
            Sale sale{tickets_(random_), Clock::now(), {}, Sale::uncertain};
            try {
                db_.sell_ticket(sale.ticket, std::int64_t{1}, QStringLiteral("карта"));
                sale.outcome = Sale::acknowledged;
            } catch (const DatabaseError& error) {
                sale.outcome = is_refusal(error.message()) ? Sale::refused
                               : error.outcome_unknown()    ? Sale::uncertain
                                                            : Sale::failed;
                // A gateway left without a connection by a failed call could not open it
                // again: the sale never left the desk.
                if (sale.outcome == Sale::failed && !db_.is_connected())
                    sale.outcome = Sale::not_sent;
                if ((sale.outcome == Sale::failed || sale.outcome == Sale::uncertain) && errors_.size() < 3)
                    errors_ << error.message().section(QLatin1Char('\n'), 0, 0);
            }
            sale.answered = Clock::now();
            {
                const std::lock_guard lock(mutex_);
                sales_.push_back(sale);
            }
            std::this_thread::sleep_for(PACE);
        }
    }

    std::vector<Sale> sales() const
    {
        const std::lock_guard lock(mutex_);
        return sales_;
    }
    // When a commit first returned after `moment`, if it has.
    std::optional<Clock::time_point> first_acknowledged_after(Clock::time_point moment) const
    {
        const std::lock_guard lock(mutex_);
        for (const Sale& sale : sales_)
            if (sale.outcome == Sale::acknowledged && sale.sent >= moment)
                return sale.answered;
        return std::nullopt;
    }
    // When this desk sold again after the longest pause that the fault at `moment` made
    // in its sales (counted from the moment itself, for a desk started then).
    std::optional<Clock::time_point> resumed_after(Clock::time_point moment) const
    {
        const std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> resumed;
        Clock::time_point previous = moment;
        Clock::duration longest{-1};
        for (const Sale& sale : sales_) {
            if (sale.outcome != Sale::acknowledged)
                continue;
            if (sale.answered >= moment && sale.answered - std::max(previous, moment) > longest) {
                longest = sale.answered - std::max(previous, moment);
                resumed = sale.answered;
            }
            previous = sale.answered;
        }
        return resumed;
    }
    // How often the gateway connected again by itself; read once the desk has stopped.
    int reconnections() const { return db_.reconnections(); }
    QStringList errors() const { return errors_; }

private:
    ConnectionConfig config_;
    Database db_;
    std::mt19937 random_;
    std::uniform_int_distribution<std::int64_t> tickets_;
    mutable std::mutex mutex_;
    std::vector<Sale> sales_;
    QStringList errors_;
};

class Desks {
public:
    void add(ConnectionConfig config, unsigned seed, std::int64_t first, std::int64_t last)
    {
        desks_.push_back(std::make_unique<Workstation>(std::move(config), seed, first, last));
        Workstation* desk = desks_.back().get();
        threads_.emplace_back([this, desk] { desk->run(stop_); });
    }
    void stop()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    ~Desks() { stop(); }

    const std::vector<std::unique_ptr<Workstation>>& all() const { return desks_; }
    bool all_sold_after(Clock::time_point moment) const
    {
        return std::all_of(desks_.begin(), desks_.end(),
                           [moment](const auto& desk) { return desk->first_acknowledged_after(moment).has_value(); });
    }
    // Seconds from the fault to the first and to the last desk selling again; none when
    // some desk has not sold since.
    std::optional<std::pair<double, double>> recovery(Clock::time_point fault) const
    {
        double first = 1e9, last = 0;
        for (const auto& desk : desks_) {
            const auto at = desk->resumed_after(fault);
            if (!at)
                return std::nullopt;
            first = std::min(first, seconds(*at - fault));
            last = std::max(last, seconds(*at - fault));
        }
        return std::make_pair(first, last);
    }

private:
    std::atomic<bool> stop_ = false;
    std::vector<std::unique_ptr<Workstation>> desks_;
    std::vector<std::thread> threads_;
};

QString text(Database& db, const QString& sql, const Params& params = {})
{
    return value_text(db.execute(sql, params).at(0).at(0));
}

QString id_list(const std::set<std::int64_t>& ids)
{
    QStringList list;
    for (const std::int64_t id : ids)
        list << QString::number(id);
    return QLatin1Char('{') + list.join(QLatin1Char(',')) + QLatin1Char('}');
}

}  // namespace

class FailoverDrill : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sales_survive_the_loss_of_the_primary()
    {
        const QString fault = env("THEATRE_DRILL_FAULT");
        const QString servers = env("THEATRE_DRILL_SERVERS");
        const std::int64_t first = env("THEATRE_DRILL_FIRST_TICKET").toLongLong();
        // The last ticket is kept for the connection left open to the old primary.
        const std::int64_t last = env("THEATRE_DRILL_LAST_TICKET").toLongLong() - 1;
        const std::int64_t stale_ticket = last + 1;
        const unsigned seed = std::random_device{}();

        Desks pooled, straight, restarted;
        for (int i = 0; i < THROUGH_BOUNCER; ++i)
            pooled.add(through_bouncer(), seed + i, first, last);
        for (int i = 0; i < STRAIGHT; ++i)
            straight.add(straight_to(servers), seed + 100 + i, first, last);
        // A desk that stays on the primary of the moment whatever happens, with short limits.
        Database stale;
        QVERIFY(stale.connect(straight_to(servers)));
        stale.set_timeouts({.lock = 2s, .statement = 5s, .idle_in_transaction = 10s, .answer_margin = 3s,
                            .cancel_grace = 2s});
        std::this_thread::sleep_for(WARM_UP);

        const Clock::time_point fault_at = Clock::now();
        act(QStringLiteral("fault ") + fault);
        // Straight desks are restarted at once; the old ones end with their current sale.
        for (int i = 0; i < STRAIGHT; ++i)
            restarted.add(straight_to(servers), seed + 200 + i, first, last);
        std::thread retire([&straight] { straight.stop(); });
        act(QStringLiteral("heal ") + fault);
        const Clock::time_point healed_at = Clock::now();
        const double healed_after = seconds(healed_at - fault_at);
        while (Clock::now() - fault_at < RECOVERY_CAP
               && !(pooled.all_sold_after(healed_at) && restarted.all_sold_after(healed_at)))
            std::this_thread::sleep_for(100ms);

        // The old primary, back on the network or awake, must not take this sale.
        bool stale_sold = false;
        QString stale_said;
        try {
            stale_sold = stale.sell_ticket(stale_ticket, std::int64_t{1}, QStringLiteral("карта"));
        } catch (const DatabaseError& error) {
            stale_said = error.message().section(QLatin1Char('\n'), 0, 0);
        }
        std::this_thread::sleep_for(AFTER_RECOVERY);
        pooled.stop();
        restarted.stop();
        retire.join();
        act(QStringLiteral("rejoined"));
        const double rejoined_after = seconds(Clock::now() - fault_at);

        std::set<std::int64_t> acknowledged, uncertain;
        double longest_wait = 0;
        int pooled_reconnected = 0;
        std::int64_t attempts = 0, failed = 0;
        QStringList errors;
        for (const Desks* desks : {&pooled, &straight, &restarted})
            for (const auto& desk : desks->all()) {
                for (const Sale& sale : desk->sales()) {
                    attempts += sale.outcome != Sale::not_sent;
                    if (sale.outcome == Sale::acknowledged)
                        acknowledged.insert(sale.ticket);
                    else if (sale.outcome == Sale::uncertain)
                        uncertain.insert(sale.ticket);
                    failed += sale.outcome == Sale::failed;
                    longest_wait = std::max(longest_wait, seconds(sale.answered - sale.sent));
                }
                if (desks == &pooled)
                    pooled_reconnected += desk->reconnections() > 0;
                errors << desk->errors();
            }
        errors.removeDuplicates();

        Database primary;
        QVERIFY(primary.connect(superuser(servers)));
        const Params range{first, last + 1};
        const QString in_range = QStringLiteral(" ticket_id BETWEEN $1 AND $2");
        const std::int64_t lost = text(primary, QStringLiteral("SELECT count(*) FROM unnest($1::bigint[]) a(id)"
                                                               " WHERE NOT EXISTS (SELECT 1 FROM quillon_dz.sales s"
                                                               " WHERE s.ticket_id = a.id)"),
                                       {id_list(acknowledged)}).toLongLong();
        const std::int64_t doubled = text(primary, QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM quillon_dz.sales"
                                                                  " GROUP BY ticket_id HAVING count(*) > 1) d")).toLongLong();
        const std::int64_t disagreeing = text(primary, QStringLiteral("SELECT count(*) FROM quillon_dz.tickets t WHERE")
                                                           + in_range + QStringLiteral(" AND (t.status = 'продан') <>"
                                                           " EXISTS (SELECT 1 FROM quillon_dz.sales s WHERE s.ticket_id = t.ticket_id)"),
                                              range).toLongLong();
        std::set<std::int64_t> explained = acknowledged;
        explained.insert(uncertain.begin(), uncertain.end());
        if (stale_sold)
            explained.insert(stale_ticket);
        const std::int64_t unexplained = text(primary, QStringLiteral("SELECT count(*) FROM quillon_dz.sales WHERE") + in_range
                                                       + QStringLiteral(" AND ticket_id <> ALL ($3::bigint[])"),
                                          {first, last + 1, id_list(explained)}).toLongLong();
        const std::int64_t uncertain_recorded = text(primary, QStringLiteral("SELECT count(*) FROM quillon_dz.sales"
                                                                             " WHERE ticket_id = ANY ($1::bigint[])"
                                                                             " AND NOT ticket_id = ANY ($2::bigint[])"),
                                                     {id_list(uncertain), id_list(acknowledged)}).toLongLong();
        const QString sales_here = text(primary, QStringLiteral("SELECT count(*) FROM quillon_dz.sales WHERE") + in_range, range);

        const auto through_bouncer = pooled.recovery(fault_at);
        const auto restarted_straight = restarted.recovery(fault_at);
        std::printf("failover drill (%s): %s\n", qPrintable(fault), qPrintable(env("THEATRE_DRILL_SETTINGS")));
        std::printf("failover drill (%s): %lld attempts, %zu sales acknowledged, %lld lost, %lld tickets sold twice;"
                    " %lld failed before their commit, %zu of unknown outcome (%lld of them recorded)\n",
                    qPrintable(fault), static_cast<long long>(attempts), acknowledged.size(), static_cast<long long>(lost),
                    static_cast<long long>(doubled), static_cast<long long>(failed), uncertain.size(),
                    static_cast<long long>(uncertain_recorded));
        if (through_bouncer)
            std::printf("failover drill (%s): through PgBouncer, no desk restarted, selling again %.1f s after the fault"
                        " (every desk by %.1f s); %d of %d desks had their connection closed and their gateway"
                        " connected again\n",
                        qPrintable(fault), through_bouncer->first, through_bouncer->second, pooled_reconnected,
                        THROUGH_BOUNCER);
        else
            std::printf("failover drill (%s): through PgBouncer, some desk did not sell again within %.0f s of the fault"
                        " (%d of %d desks' gateways connected again)\n",
                        qPrintable(fault), seconds(RECOVERY_CAP), pooled_reconnected, THROUGH_BOUNCER);
        if (restarted_straight)
            std::printf("failover drill (%s): straight, restarted at once, selling again %.1f s after the fault"
                        " (every desk by %.1f s)\n",
                        qPrintable(fault), restarted_straight->first, restarted_straight->second);
        std::printf("failover drill (%s): the longest a sale waited for its answer %.1f s; old primary back %.1f s,"
                    " a synchronous standby again %.1f s after the fault\n",
                    qPrintable(fault), longest_wait, healed_after, rejoined_after);
        // A gateway whose connection the old primary closed connects again, to the new one.
        const bool stale_moved = stale.reconnections() > 0;
        std::printf("failover drill (%s): a connection left on the old primary: %s\n", qPrintable(fault),
                    stale_moved  ? "closed by it; the gateway connected again to the new primary"
                    : stale_sold ? "SOLD"
                                 : qPrintable(QStringLiteral("refused (") + stale_said + QLatin1Char(')')));
        for (const QString& error : errors)
            std::printf("failover drill (%s): a sale that did not go through was told: %s\n", qPrintable(fault),
                        qPrintable(error));
        std::fflush(stdout);

        QVERIFY2(pooled.all_sold_after(healed_at), "the desks behind PgBouncer did not all sell again without a restart");
        QVERIFY2(restarted.all_sold_after(healed_at), "the restarted desks did not all sell again");
        QVERIFY(!acknowledged.empty());
        QCOMPARE(lost, std::int64_t{0});
        QCOMPARE(doubled, std::int64_t{0});
        QCOMPARE(disagreeing, std::int64_t{0});
        QCOMPARE(unexplained, std::int64_t{0});
        QVERIFY2(stale_moved || !stale_sold, "the old primary took a sale");
        QCOMPARE(text(primary, QStringLiteral("SELECT count(*) FROM quillon_dz.sales WHERE ticket_id = $1"), {stale_ticket}),
                 stale_sold ? QStringLiteral("1") : QStringLiteral("0"));

        // The old primary follows the new one and holds the same sales.
        Database old_primary;
        QVERIFY(old_primary.connect(superuser(act(QStringLiteral("victim")), QStringLiteral("any"))));
        QCOMPARE(text(old_primary, QStringLiteral("SELECT pg_is_in_recovery()")), QStringLiteral("True"));
        QTRY_COMPARE_WITH_TIMEOUT(text(old_primary, QStringLiteral("SELECT count(*) FROM quillon_dz.sales WHERE")
                                                        + in_range, range),
                                  sales_here, 30000);
    }
};

QTEST_GUILESS_MAIN(FailoverDrill)
#include "failover_workstations.moc"
