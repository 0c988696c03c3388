#include "db/database.h"

#include "db/repeat_memo.h"
#include "db/transport_security.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

QString trimmed_message(const char* text) { return QString::fromUtf8(text).trimmed(); }

// The server's own words without the severity prefix: the message, then its detail
// and hint lines when it sent them. Connection-level failures carry libpq's text.
// A timeout or a lock wait gets a plain sentence first, as the server's words alone
// do not tell a cashier what happened.
QString error_text(PGconn* conn, const PGresult* result)
{
    if (result) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
            QString text = QString::fromUtf8(primary);
            if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
                text += QLatin1Char('\n') + QString::fromUtf8(detail);
            if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT))
                text += QLatin1Char('\n') + QString::fromUtf8(hint);
            const QByteArray state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            if (state == "55P03")
                text = QStringLiteral("Данные заняты другим подключением дольше допустимого, действие не выполнено. "
                                      "Повторите его чуть позже.\n") + text;
            else if (state == "57014")
                text = QStringLiteral("Сервер не выполнил запрос за отведённое время, запрос отменён. "
                                      "Повторите действие позже.\n") + text;
            return text;
        }
        const QString text = trimmed_message(PQresultErrorMessage(result));
        if (!text.isEmpty())
            return text;
    }
    return trimmed_message(PQerrorMessage(conn));
}

bool succeeded(const PGresult* result)
{
    const auto status = PQresultStatus(result);
    return result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

QByteArray duration_setting(std::chrono::milliseconds duration)
{
    return QByteArray::number(static_cast<qlonglong>(duration.count())) + "ms";
}

QString seconds_text(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'g', 3);
}

// The values of one column: texts that repeat down a result (titles, statuses, prices,
// dates) are converted once and their rows share the value. Numbers and flags are
// read directly: they sit inside the value, so sharing them would save nothing.
class ColumnValues {
public:
    explicit ColumnValues(Oid type) : type_(type) {}

    Value value(const char* text, int length)
    {
        const auto make = [&] { return value_from_server(type_, text, length); };
        if (held_inline_)
            return make();
        // The keys are views into the result's own text, which outlives this.
        Value value = known_.get(std::string_view(text, static_cast<std::size_t>(length)), make);
        held_inline_ = std::holds_alternative<bool>(value) || std::holds_alternative<std::int64_t>(value)
            || std::holds_alternative<double>(value);
        return value;
    }

private:
    Oid type_;
    RepeatMemo<std::string_view, Value> known_;
    bool held_inline_ = false;
};

Rows to_rows(const PGresult* result)
{
    const int columns = PQnfields(result);
    const int count = PQntuples(result);
    auto labels = std::make_shared<QStringList>();
    labels->reserve(columns);
    std::vector<ColumnValues> converters;
    converters.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        labels->append(QString::fromUtf8(PQfname(result, c)));
        converters.emplace_back(PQftype(result, c));
    }
    std::shared_ptr<const QStringList> shared = std::move(labels);
    Rows rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result, r, c))
                values.emplace_back();
            else
                values.push_back(converters[static_cast<std::size_t>(c)].value(PQgetvalue(result, r, c),
                                                                             PQgetlength(result, r, c)));
        }
        rows.emplace_back(shared, std::move(values));
    }
    return rows;
}

void ignore_notice(void*, const char*) {}

}  // namespace

// Parameter texts ready for libpq; null stays a null pointer.
struct Database::Encoded {
    std::vector<QByteArray> texts;
    std::vector<const char*> values;

    Encoded() = default;
    explicit Encoded(const Params& params)
    {
        texts.reserve(params.size());
        values.reserve(params.size());
        for (const Value& param : params) {
            if (is_null(param)) {
                values.push_back(nullptr);
                continue;
            }
            texts.push_back(parameter_text(param));
            // libpq sends a parameter as a C string: a NUL would silently cut the text.
            if (texts.back().contains('\0'))
                throw DatabaseError(QStringLiteral("Текст содержит нулевой символ (U+0000), который база данных "
                                                   "не хранит. Уберите его; ничего не записано."));
            values.push_back(texts.back().constData());
        }
    }
    int count() const { return static_cast<int>(values.size()); }
    const char* const* data() const { return values.empty() ? nullptr : values.data(); }
};

struct Database::Deadline {
    Clock::time_point at;
    // Milliseconds left, for poll(); 0 once passed.
    int left() const
    {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
        return ms > 0 ? static_cast<int>(std::min<long long>(ms, 1'000'000)) : 0;
    }
};

void Database::ResultDeleter::operator()(pg_result* result) const { PQclear(result); }

pg_conn* open_connection(const ConnectionConfig& config)
{
    std::vector<QByteArray> keys, values;
    for (const auto& [key, value] : config.entries()) {
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
    }
    std::vector<const char*> key_ptrs, value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_ptrs.push_back(keys[i].constData());
        value_ptrs.push_back(values[i].constData());
    }
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);
    return PQconnectdbParams(key_ptrs.data(), value_ptrs.data(), 0);
}

Database::Database() = default;

Database::~Database() { disconnect(); }

bool Database::connect(const ConnectionConfig& config)
{
    disconnect();
    lost_reason_.clear();
    connect_failure_.clear();
    ConnectionConfig full = with_secure_transport(config, QProcessEnvironment::systemEnvironment());
    const auto set_default = [&](const char* key, const char* value) {
        if (!full.contains(QString::fromLatin1(key)))
            full.set(QString::fromLatin1(key), QString::fromLatin1(value));
    };
    // Text crosses the connection as UTF-8 whatever the server's own encoding.
    set_default("client_encoding", "UTF8");
    // A server host or network that goes silent is noticed within about half a minute
    // (10 s idle, then 3 probes 5 s apart; unacknowledged data for 20 s), not after
    // the system's two hours.
    set_default("keepalives", "1");
    set_default("keepalives_idle", "10");
    set_default("keepalives_interval", "5");
    set_default("keepalives_count", "3");
    set_default("tcp_user_timeout", "20000");

    PGconn* conn = open_connection(full);
    QString failure;
    if (!conn) {
        failure = QStringLiteral("out of memory");
    } else if (PQstatus(conn) != CONNECTION_OK) {
        failure = trimmed_message(PQerrorMessage(conn));
    } else if (PQsetnonblocking(conn, 1) != 0) {
        failure = trimmed_message(PQerrorMessage(conn));
    } else {
        PQsetNoticeProcessor(conn, ignore_notice, nullptr);
        option_settings_.clear();
        for (const auto& [name, value] : option_settings(config.value(QStringLiteral("options"))))
            option_settings_.emplace_back(name.toUtf8(), value.toUtf8());
        // One transaction with the session's settings proves that the server takes them.
        conn_ = conn;
        try {
            begin();
            run_command("COMMIT", {});
        } catch (const DatabaseError& error) {
            failure = error.message();
            conn = conn_;
        }
        conn_ = nullptr;
    }
    if (!failure.isNull()) {
        PQfinish(conn);
        lost_reason_.clear();
        connect_failure_ = failure;
        const QByteArray line = QStringLiteral("DB connect error: %1\n").arg(failure).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
        return false;
    }
    conn_ = conn;
    return true;
}

void Database::disconnect()
{
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

void Database::require_connection() const
{
    if (!conn_)
        throw DatabaseError(lost_reason_.isEmpty() ? QStringLiteral("Нет подключения к базе данных.") : lost_reason_);
}

void Database::begin()
{
    run_command("BEGIN", {});
    // The options' settings first, so that the program's own always win.
    std::vector<std::pair<QByteArray, QByteArray>> settings = option_settings_;
    settings.insert(settings.end(), {
        // Dates, times and numbers must come in one known form whatever the server's defaults.
        {"datestyle", "ISO, YMD"},
        {"intervalstyle", "postgres"},
        {"extra_float_digits", "1"},
        {"lock_timeout", duration_setting(timeouts_.lock)},
        {"statement_timeout", duration_setting(timeouts_.statement)},
        {"idle_in_transaction_session_timeout", duration_setting(timeouts_.idle_in_transaction)},
    });
    QByteArray sql = "SELECT ";
    Params params;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        sql += (i ? ", " : "") + QByteArray("set_config($") + QByteArray::number(2 * i + 1) + "::text, $"
               + QByteArray::number(2 * i + 2) + "::text, true)";
        params.emplace_back(QString::fromUtf8(settings[i].first));
        params.emplace_back(QString::fromUtf8(settings[i].second));
    }
    run_command(sql.constData(), Encoded(params));
}

void Database::run_command(const char* sql, const Encoded& params)
{
    const ResultPtr result = exchange(sql, params);
    if (!succeeded(result.get()))
        fail_and_rollback(error_text(conn_, result.get()));
}

// One statement, parameterised, and its result; waits no longer than the session's
// deadline, which a stopped server process or a silent network would otherwise make endless.
Database::ResultPtr Database::exchange(const char* sql, const Encoded& params)
{
    if (!PQsendQueryParams(conn_, sql, params.count(), nullptr, params.data(), nullptr, nullptr, 0))
        return nullptr;
    const Deadline deadline{Clock::now() + timeouts_.statement + timeouts_.answer_margin};
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0)
            return nullptr;
        if (flushed == 0)
            break;
        pollfd fd{PQsocket(conn_), POLLIN | POLLOUT, 0};
        const int ready = poll(&fd, 1, deadline.left());
        if (ready == 0)
            give_up();
        if (ready > 0 && (fd.revents & POLLIN) && !PQconsumeInput(conn_))
            return nullptr;
    }
    ResultPtr result = await_result(deadline);
    if (!result)
        give_up();
    return result;
}

// Reads until the statement's last result; none when the deadline passes first. A
// failure result wins over a success.
Database::ResultPtr Database::await_result(const Deadline& deadline)
{
    ResultPtr kept;
    for (;;) {
        while (PQisBusy(conn_)) {
            pollfd fd{PQsocket(conn_), POLLIN, 0};
            const int ready = poll(&fd, 1, deadline.left());
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return nullptr;
            if (!PQconsumeInput(conn_))
                break;  // a broken connection: PQgetResult reports it
        }
        ResultPtr next(PQgetResult(conn_));
        if (!next)
            break;
        if (!kept || (succeeded(kept.get()) && !succeeded(next.get())))
            kept = std::move(next);
    }
    if (!kept)
        kept.reset(PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR));
    return kept;
}

void Database::give_up()
{
    const QString waited = QStringLiteral("Сервер не ответил за %1 с.")
                               .arg(seconds_text(timeouts_.statement + timeouts_.answer_margin));
    if (PGcancel* cancel = PQgetCancel(conn_)) {
        char message[256];
        PQcancel(cancel, message, sizeof message);
        PQfreeCancel(cancel);
    }
    if (await_result(Deadline{Clock::now() + timeouts_.cancel_grace})) {
        rollback();
        require_connection();
        throw DatabaseError(waited + QStringLiteral(" Запрос отменён, ничего не изменено. Повторите действие позже."));
    }
    // What the server does with the statement is unknown, so the session cannot go on.
    close_lost(waited + QStringLiteral(" Соединение с базой данных закрыто, незавершённые изменения не сохранены. "
                                       "Перезапустите программу, чтобы подключиться снова."));
    throw DatabaseError(lost_reason_);
}

void Database::close_lost(const QString& reason)
{
    lost_reason_ = reason;
    disconnect();
}

void Database::fail_and_rollback(const QString& message)
{
    rollback();
    throw DatabaseError(message);
}

void Database::rollback()
{
    if (!conn_)
        return;
    // When the rollback fails too (a broken connection), the first error is the one that explains.
    try {
        const ResultPtr ignored = exchange("ROLLBACK", {});
    } catch (const DatabaseError&) {
    }
}

Rows Database::execute(const QString& sql, const Params& params)
{
    require_connection();
    const Encoded encoded(params);
    const QByteArray statement = sql.toUtf8();
    begin();
    const ResultPtr result = exchange(statement.constData(), encoded);
    if (!succeeded(result.get()))
        fail_and_rollback(error_text(conn_, result.get()));
    Rows rows = PQresultStatus(result.get()) == PGRES_TUPLES_OK ? to_rows(result.get()) : Rows{};
    run_command("COMMIT", {});
    return rows;
}

std::vector<std::int64_t> Database::execute_in_transaction(const std::vector<Statement>& steps)
{
    require_connection();
    // Every step's values are checked before anything is sent.
    std::vector<std::pair<QByteArray, Encoded>> encoded;
    encoded.reserve(steps.size());
    for (const Statement& step : steps)
        encoded.emplace_back(step.sql.toUtf8(), Encoded(step.params));
    begin();
    std::vector<std::int64_t> touched;
    touched.reserve(steps.size());
    for (const auto& [sql, params] : encoded) {
        const ResultPtr result = exchange(sql.constData(), params);
        if (!succeeded(result.get()))
            fail_and_rollback(error_text(conn_, result.get()));
        // Libpq reports no count for some statements; those count as 0.
        touched.push_back(QByteArray(PQcmdTuples(result.get())).toLongLong());
    }
    run_command("COMMIT", {});
    return touched;
}
