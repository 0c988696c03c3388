// The transaction runner: every gateway call is one transaction sent as one pipeline, so
// it waits for a single network round trip, and never longer than the session's deadline.
#include "db/database.h"

#include "db/row_conversion.h"
#include "db/session_text.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Reply = std::unique_ptr<PGresult, ResultDeleter>;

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

struct Deadline {
    Clock::time_point at;
    // Milliseconds left, for poll(); 0 once passed.
    int left() const
    {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
        return ms > 0 ? static_cast<int>(std::min<long long>(ms, 1'000'000)) : 0;
    }
};

// One batch of statements and the sync that ends it, sent together; the replies are
// read as they come, one slot per statement. A statement after a failed one is not run:
// its slot holds the server's "aborted" marker.
class Pipeline {
public:
    Pipeline(PGconn* conn, std::size_t statements) : conn_(conn), replies_(statements)
    {
        broken_ = PQenterPipelineMode(conn_) != 1;
    }

    void queue(const char* sql, int count, const char* const* values)
    {
        // Unnamed statements only, so that a pooler may hand each transaction to any server session.
        broken_ = broken_ || PQsendQueryParams(conn_, sql, count, nullptr, values, nullptr, nullptr, 0) != 1;
    }

    // Sends everything with the sync; true once the last reply is in. False when the
    // deadline passes first; the replies read so far are kept for a later call.
    bool exchange(const Deadline& deadline)
    {
        if (!synced_ && !broken_ && !sent_) {
            broken_ = PQpipelineSync(conn_) != 1;
            sent_ = true;
            handed_over_ = !broken_;
        }
        return flush(deadline) && read(deadline);
    }

    // Back to one statement at a time; libpq allows it only once every reply is read.
    void close() { PQexitPipelineMode(conn_); }

    bool broken() const { return broken_; }
    PGresult* reply(std::size_t index) const { return replies_[index].get(); }
    // A reply in which the server itself reported an error, such as its reason for ending
    // the session; none when only libpq noticed a failure.
    const PGresult* server_error() const
    {
        for (const Reply& reply : replies_)
            if (reply && PQresultErrorField(reply.get(), PG_DIAG_MESSAGE_PRIMARY))
                return reply.get();
        return nullptr;
    }
    // True once the whole batch, COMMIT last, was handed to the connection: from then on
    // the server may have committed, whatever becomes of the connection. A batch this
    // small goes out in one write, so one that libpq could not send never reached the server.
    bool commit_sent() const { return handed_over_; }
    // True when the server itself reported that a statement before COMMIT failed, so the
    // transaction ended there. A pooler's word on a lost server connection (SQLSTATE
    // class 08) proves nothing of what the server did.
    bool ended_before_commit() const
    {
        for (std::size_t i = 0; i + 1 < replies_.size(); ++i) {
            const char* state = replies_[i] ? PQresultErrorField(replies_[i].get(), PG_DIAG_SQLSTATE) : nullptr;
            if (state && std::strncmp(state, "08", 2) != 0)
                return true;
        }
        return false;
    }
    // The first statement that did not succeed; every later one was skipped.
    std::optional<std::size_t> first_failure() const
    {
        for (std::size_t i = 0; i < replies_.size(); ++i)
            if (!succeeded(replies_[i].get()))
                return i;
        return std::nullopt;
    }

private:
    bool flush(const Deadline& deadline)
    {
        while (!broken_ && !flushed_) {
            const int flushed = PQflush(conn_);
            if (flushed < 0)
                broken_ = true;
            flushed_ = flushed == 0;
            if (flushed_ || broken_)
                break;
            pollfd fd{PQsocket(conn_), POLLIN | POLLOUT, 0};
            const int ready = poll(&fd, 1, deadline.left());
            if (ready == 0)
                return false;
            if (ready > 0 && (fd.revents & POLLIN) && !PQconsumeInput(conn_))
                broken_ = true;
        }
        return true;
    }

    bool read(const Deadline& deadline)
    {
        while (!broken_ && !synced_) {
            while (PQisBusy(conn_)) {
                pollfd fd{PQsocket(conn_), POLLIN, 0};
                const int ready = poll(&fd, 1, deadline.left());
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready == 0)
                    return false;
                if (!PQconsumeInput(conn_)) {
                    // The connection is gone and everything it brought is read. Asking for
                    // another result would wait on the closed socket and only add libpq's
                    // "invalid socket" to the reason it already holds.
                    broken_ = true;
                    return true;
                }
            }
            Reply next(PQgetResult(conn_));
            if (!next) {
                // The end of one statement's replies; nothing more at all means a lost connection.
                if (current_ < replies_.size() && PQstatus(conn_) == CONNECTION_OK)
                    ++current_;
                else
                    broken_ = true;
                continue;
            }
            if (PQresultStatus(next.get()) == PGRES_PIPELINE_SYNC) {
                synced_ = true;
                break;
            }
            if (current_ >= replies_.size())
                continue;
            // A failure wins over a success of the same statement.
            Reply& slot = replies_[current_];
            if (!slot || (succeeded(slot.get()) && !succeeded(next.get())))
                slot = std::move(next);
        }
        return true;
    }

    PGconn* conn_;
    std::vector<Reply> replies_;
    std::size_t current_ = 0;
    bool sent_ = false;
    bool handed_over_ = false;
    bool flushed_ = false;
    bool synced_ = false;
    bool broken_ = false;
};

// Asks the server to cancel what the session runs, without waiting for it: a cancel
// request has no time limit of its own in libpq, and a wedged pooler or network would
// hold the window for good. The caller waits for the session's own answer instead.
void cancel_in_background(PGconn* conn)
{
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    std::thread([cancel] {
        char message[256];
        PQcancel(cancel, message, sizeof message);
        PQfreeCancel(cancel);
    }).detach();
}

// The server's own words without the severity prefix: the message, then its detail (unless
// left out) and hint lines when it sent them. Connection-level failures carry libpq's text.
// A timeout, a lock wait or a cancel gets a plain sentence first, as the server's words alone
// do not tell a cashier what happened.
QString error_text(PGconn* conn, const PGresult* result, bool timeout_passed, bool with_detail)
{
    if (result) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
            QString text = QString::fromUtf8(primary);
            const char* detail = with_detail ? PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL) : nullptr;
            if (detail)
                text += QLatin1Char('\n') + QString::fromUtf8(detail);
            if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT))
                text += QLatin1Char('\n') + QString::fromUtf8(hint);
            const QByteArray state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            if (state == "55P03")
                text = QStringLiteral("Данные заняты другим подключением дольше допустимого, действие не выполнено. "
                                      "Повторите его чуть позже.\n") + text;
            // The server's message names the cause in its own language; the time taken
            // tells our statement timeout from a cancel sent by someone else.
            else if (state == "57014" && timeout_passed)
                text = QStringLiteral("Сервер не выполнил запрос за отведённое время, запрос отменён. "
                                      "Повторите действие позже.\n") + text;
            else if (state == "57014")
                text = QStringLiteral("Запрос отменён на сервере (администратором или другим подключением), "
                                      "ничего не изменено.\n") + text;
            return text;
        }
        const QString text = trimmed_message(PQresultErrorMessage(result));
        if (!text.isEmpty())
            return text;
    }
    return trimmed_message(PQerrorMessage(conn));
}

}  // namespace

Statement unlogged_values()
{
    return {QStringLiteral("SELECT set_config(name, quiet, true) FROM pg_settings JOIN (VALUES"
                           " ('log_parameter_max_length_on_error', '0'), ('log_parameter_max_length', '0'),"
                           " ('log_statement', 'none'), ('log_min_duration_statement', '-1'),"
                           " ('log_min_duration_sample', '-1'), ('log_transaction_sample_rate', '0')) AS q (name, quiet)"
                           " USING (name) WHERE context = 'user' OR has_parameter_privilege(name, 'SET')"),
            {}};
}

// Parameter texts ready for libpq; null stays a null pointer.
struct Database::EncodedStatement {
    QByteArray sql;
    std::vector<QByteArray> texts;
    std::vector<const char*> values;

    explicit EncodedStatement(QByteArray text) : sql(std::move(text)) {}
    EncodedStatement(const QString& text, const Params& params) : sql(text.toUtf8())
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
    EncodedStatement(EncodedStatement&&) = default;
    EncodedStatement(const EncodedStatement&) = delete;

    int count() const { return static_cast<int>(values.size()); }
    const char* const* data() const { return values.empty() ? nullptr : values.data(); }
};

Database::EncodedStatement Database::settings_statement(const Settings& own_settings) const
{
    // The options' settings first, so that the program's own always win.
    Settings settings = option_settings_;
    settings.insert(settings.end(), {
        // Dates, times and numbers must come in one known form whatever the server's defaults.
        {"datestyle", "ISO, YMD"},
        {"intervalstyle", "postgres"},
        {"extra_float_digits", "1"},
        {"lock_timeout", duration_setting(timeouts_.lock)},
        {"statement_timeout", duration_setting(timeouts_.statement)},
        {"idle_in_transaction_session_timeout", duration_setting(timeouts_.idle_in_transaction)},
    });
    settings.insert(settings.end(), own_settings.begin(), own_settings.end());
    QString sql = QStringLiteral("SELECT ");
    Params params;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        sql += QStringLiteral("%1set_config($%2::text, $%3::text, true)")
                   .arg(i ? QStringLiteral(", ") : QString())
                   .arg(2 * i + 1)
                   .arg(2 * i + 2);
        params.emplace_back(QString::fromUtf8(settings[i].first));
        params.emplace_back(QString::fromUtf8(settings[i].second));
    }
    return EncodedStatement(sql, params);
}

void Database::take_notice(void* self, const PGresult* notice)
{
    auto& db = *static_cast<Database*>(self);
    const QByteArray severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const QByteArray state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
    // The wait for the standby is given up on a cancel (01000) or on the end of the
    // session (57P01); told apart from other warnings by where the server raised it, as
    // its words may be in any language.
    if (severity == "WARNING" && (state == "01000" || state == "57P01")
        && QByteArray(PQresultErrorField(notice, PG_DIAG_SOURCE_FILE)) == "syncrep.c")
        db.unconfirmed_copy_ = error_text(db.conn_, notice, false, true);
    // An error outside a call reaches libpq as a notice: the server saying why it ends the session.
    else if (severity == "ERROR" || severity == "FATAL" || severity == "PANIC")
        db.server_farewell_ = error_text(db.conn_, notice, false, !db.command_line_);
}

bool Database::session_open()
{
    if (PQstatus(conn_) != CONNECTION_OK)
        return false;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0)
        return true;
    // The server sends nothing unasked but its reason for closing, a notice or a changed setting.
    server_farewell_.clear();
    PQconsumeInput(conn_);
    PQisBusy(conn_);  // hands what came to the notice receiver
    return PQstatus(conn_) == CONNECTION_OK && server_farewell_.isEmpty();
}

void Database::run_transaction(const std::vector<EncodedStatement>& statements, const ResultTaker& take,
                               const Settings& own_settings)
{
    open_again_if_lost();
    send_transaction(statements, take, own_settings);
}

void Database::send_transaction(const std::vector<EncodedStatement>& statements, const ResultTaker& take,
                                const Settings& own_settings)
{
    // The program's statements are written for read committed, and its writes must not
    // fail on a read-only default that a login set for itself. A hot standby takes no
    // writes at all, and refuses READ WRITE even for reading.
    const EncodedStatement begin(QByteArray(PQparameterStatus(conn_, "in_hot_standby")) == "on"
                                     ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                                     : "BEGIN ISOLATION LEVEL READ COMMITTED, READ WRITE");
    const EncodedStatement settings = settings_statement(own_settings);
    const EncodedStatement commit("COMMIT");
    std::vector<const EncodedStatement*> all{&begin, &settings};
    for (const EncodedStatement& statement : statements)
        all.push_back(&statement);
    all.push_back(&commit);
    const std::size_t first_own = 2;

    const auto waited = timeouts_.statement + timeouts_.answer_margin;
    const auto sent_at = Clock::now();
    unconfirmed_copy_.clear();
    Pipeline pipeline(conn_, all.size());
    for (const EncodedStatement* statement : all)
        pipeline.queue(statement->sql.constData(), statement->count(), statement->data());
    bool cancelled = false;
    if (!pipeline.exchange(Deadline{sent_at + waited})) {
        // The client's deadline comes after the server's own statement timeout, so a
        // missing answer means a stopped server process or a silent network.
        cancel_in_background(conn_);
        cancelled = true;
        if (!pipeline.exchange(Deadline{Clock::now() + timeouts_.cancel_grace})) {
            // COMMIT went out with the statements: the server may still run them all. The
            // next call opens a new connection.
            close_connection();
            const QString text = QStringLiteral("Сервер не ответил за %1 с. Соединение с базой данных закрыто, и "
                                                "неизвестно, сохранены ли изменения. Обновите список, чтобы увидеть, "
                                                "что в базе данных: программа подключится снова.")
                                     .arg(seconds_text(waited));
            if (pipeline.commit_sent())
                throw DatabaseError(text, DatabaseError::OutcomeUnknown{});
            throw DatabaseError(text);
        }
    }
    if (pipeline.broken()) {
        // When the server said why it ended the session, its words explain best.
        const QString text = error_text(conn_, pipeline.server_error(), false, !command_line_);
        if (!pipeline.commit_sent() || pipeline.ended_before_commit())
            throw DatabaseError(text);
        // The server may have committed before the connection broke, or even after.
        throw DatabaseError(text, DatabaseError::OutcomeUnknown{});
    }
    pipeline.close();
    const std::optional<std::size_t> failed = pipeline.first_failure();
    // An answer that came within the grace time stands, a success included.
    if (!failed) {
        // A commit whose wait for the synchronous standby was cancelled (by our own
        // deadline, say) holds here but may be missing from the standby that a failover
        // promotes: not a success to report.
        if (!unconfirmed_copy_.isEmpty())
            throw DatabaseError(QStringLiteral("Изменение записано на основном сервере, но резервный сервер не "
                                               "подтвердил, что получил его копию: если работа перейдёт на резервный "
                                               "сервер, изменение может пропасть. Обновите список и проверьте "
                                               "результат; сообщите администратору базы данных.\n")
                                    + unconfirmed_copy_,
                                DatabaseError::OutcomeUnknown{});
        for (std::size_t i = 0; i < statements.size(); ++i)
            take(i, pipeline.reply(first_own + i));
        return;
    }
    const PGresult* failure = pipeline.reply(*failed);
    const QByteArray state = failure ? QByteArray(PQresultErrorField(failure, PG_DIAG_SQLSTATE)) : QByteArray();
    const QString message
        = cancelled && state == "57014"
              ? QStringLiteral("Сервер не ответил за %1 с. Запрос отменён, ничего не изменено. Повторите действие позже.")
                    .arg(seconds_text(waited))
              : error_text(conn_, failure, Clock::now() - sent_at >= timeouts_.statement, !command_line_);
    // After a failure the server skips the rest up to the sync, COMMIT included, and
    // keeps the failed transaction open until told to end it.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE)
        rollback();
    throw DatabaseError(message);
}

void Database::send_settings_only() { send_transaction({}, [](std::size_t, PGresult*) {}); }

void Database::rollback()
{
    const auto waited = timeouts_.statement + timeouts_.answer_margin;
    Pipeline pipeline(conn_, 1);
    pipeline.queue("ROLLBACK", 0, nullptr);
    // When the rollback fails too (a broken connection), the first error is the one that
    // explains; a server that does not answer it loses the connection, and with it the
    // transaction, and the next call opens a new one.
    if (!pipeline.exchange(Deadline{Clock::now() + waited}))
        close_connection();
    else if (!pipeline.broken())
        pipeline.close();
}

Rows Database::execute(const QString& sql, const Params& params) { return execute(Statement{sql, params}); }

Rows Database::execute(const Statement& statement)
{
    std::vector<EncodedStatement> statements;
    statements.emplace_back(statement.sql, statement.params);
    Rows rows;
    run_transaction(
        statements,
        [&rows](std::size_t, PGresult* result) {
            if (PQresultStatus(result) == PGRES_TUPLES_OK)
                rows = rows_from_result(result);
        },
        statement.settings);
    return rows;
}

void Database::run_steps(const std::vector<Statement>& steps, const ResultTaker& take)
{
    // Every step's values are checked before anything is sent.
    std::vector<EncodedStatement> statements;
    statements.reserve(steps.size());
    for (const Statement& step : steps)
        statements.emplace_back(step.sql, step.params);
    run_transaction(statements, take);
}

std::vector<std::int64_t> Database::execute_in_transaction(const std::vector<Statement>& steps)
{
    std::vector<std::int64_t> touched(steps.size());
    run_steps(steps, [&touched](std::size_t index, PGresult* result) {
        // Libpq reports no count for some statements; those count as 0.
        touched[index] = QByteArray(PQcmdTuples(result)).toLongLong();
    });
    return touched;
}

std::vector<Rows> Database::query_in_transaction(const std::vector<Statement>& steps)
{
    std::vector<Rows> rows(steps.size());
    run_steps(steps, [&rows](std::size_t index, PGresult* result) {
        if (PQresultStatus(result) == PGRES_TUPLES_OK)
            rows[index] = rows_from_result(result);
    });
    return rows;
}
