#include "db/database.h"

#include "db/repeat_memo.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

QString trimmed_message(const char* text) { return QString::fromUtf8(text).trimmed(); }

// The server's own words without the severity prefix: the message, then its detail
// and hint lines when it sent them. Connection-level failures carry libpq's text.
QString error_text(PGconn* conn, const PGresult* result)
{
    if (result) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
            QString text = QString::fromUtf8(primary);
            if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
                text += QLatin1Char('\n') + QString::fromUtf8(detail);
            if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT))
                text += QLatin1Char('\n') + QString::fromUtf8(hint);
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

Result run(PGconn* conn, const QString& sql, const Params& params)
{
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    values.reserve(params.size());
    for (const Value& param : params) {
        if (is_null(param)) {
            values.push_back(nullptr);
        } else {
            texts.push_back(parameter_text(param));
            values.push_back(texts.back().constData());
        }
    }
    const QByteArray statement = sql.toUtf8();
    return Result(PQexecParams(conn, statement.constData(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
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

Database::Database() = default;

Database::~Database() { disconnect(); }

bool Database::connect(const ConnectionConfig& config)
{
    disconnect();
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    for (const auto& [key, value] : config.entries()) {
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
    }
    // Text crosses the connection as UTF-8 whatever the server's own encoding.
    if (!config.contains(QStringLiteral("client_encoding"))) {
        keys.push_back(QByteArrayLiteral("client_encoding"));
        values.push_back(QByteArrayLiteral("UTF8"));
    }
    std::vector<const char*> key_ptrs, value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_ptrs.push_back(keys[i].constData());
        value_ptrs.push_back(values[i].constData());
    }
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);

    PGconn* conn = PQconnectdbParams(key_ptrs.data(), value_ptrs.data(), 0);
    QString failure;
    if (!conn) {
        failure = QStringLiteral("out of memory");
    } else if (PQstatus(conn) != CONNECTION_OK) {
        failure = trimmed_message(PQerrorMessage(conn));
    } else {
        PQsetNoticeProcessor(conn, ignore_notice, nullptr);
        // Dates and numbers must come in one known form whatever the server's defaults.
        const Result set(PQexecParams(conn,
                                      "SELECT set_config('datestyle', 'ISO, YMD', false),"
                                      " set_config('extra_float_digits', '1', false)",
                                      0, nullptr, nullptr, nullptr, nullptr, 0));
        if (!succeeded(set.get()))
            failure = error_text(conn, set.get());
    }
    if (!failure.isNull()) {
        PQfinish(conn);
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

void Database::run_command(const char* sql)
{
    const Result result(PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!succeeded(result.get()))
        fail_and_rollback(error_text(conn_, result.get()));
}

void Database::fail_and_rollback(const QString& message)
{
    // When the rollback fails too (a broken connection), the first error is the one that explains.
    const Result ignored(PQexecParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
    throw DatabaseError(message);
}

Rows Database::execute(const QString& sql, const Params& params)
{
    if (!conn_)
        throw DatabaseError(QStringLiteral("Нет подключения к базе данных."));
    run_command("BEGIN");
    const Result result = run(conn_, sql, params);
    if (!succeeded(result.get()))
        fail_and_rollback(error_text(conn_, result.get()));
    Rows rows = PQresultStatus(result.get()) == PGRES_TUPLES_OK ? to_rows(result.get()) : Rows{};
    run_command("COMMIT");
    return rows;
}

std::vector<std::int64_t> Database::execute_in_transaction(const std::vector<Statement>& steps)
{
    if (!conn_)
        throw DatabaseError(QStringLiteral("Нет подключения к базе данных."));
    run_command("BEGIN");
    std::vector<std::int64_t> touched;
    touched.reserve(steps.size());
    for (const Statement& step : steps) {
        const Result result = run(conn_, step.sql, step.params);
        if (!succeeded(result.get()))
            fail_and_rollback(error_text(conn_, result.get()));
        // Libpq reports no count for some statements; those count as 0.
        touched.push_back(QByteArray(PQcmdTuples(result.get())).toLongLong());
    }
    run_command("COMMIT");
    return touched;
}
