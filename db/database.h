#pragma once

#include "db/connection_config.h"
#include "db/database_error.h"
#include "db/records.h"
#include "db/row_record.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

// Settings of one transaction: names and values as set_config takes them.
using Settings = std::vector<std::pair<QByteArray, QByteArray>>;

// A statement with its positional parameters, and settings that its transaction alone
// runs under (a plan choice that suits this statement and no other).
struct Statement {
    QString sql;
    Params params;
    Settings settings = {};
};

// How long a session lets the server take. A cashier's window waits on every call, so
// nothing may hang for ever, yet the largest list (a million tickets, about 5 s to fetch
// on a small server) must still come through.
struct SessionTimeouts {
    // A sale or edit holds a row lock for milliseconds; a wait this long means a lock
    // held abnormally (a table lock, a stuck transaction elsewhere).
    std::chrono::milliseconds lock{10'000};
    // Six times the largest list's fetch, for a busy server.
    std::chrono::milliseconds statement{30'000};
    // The gateway never idles inside a transaction; only a frozen client does, and its
    // locks are freed after this.
    std::chrono::milliseconds idle_in_transaction{60'000};
    // The client's own limit comes after the statement timeout by this much, so the
    // server's own refusal normally arrives first; it catches a stopped server process
    // or a silent network, which no server setting can.
    std::chrono::milliseconds answer_margin{10'000};
    // After the deadline a cancel is sent; with no answer within this the connection is closed.
    std::chrono::milliseconds cancel_grace{5'000};
};

// The first statement of a transaction whose values are secret: the rest of the transaction
// keeps them out of the server's log where the login may say so. A value in an error's report
// never; for a login allowed to set them (a superuser, or by the server administrator's grant),
// no statement logged at all and none of its values in one that is.
Statement unlogged_values();

// The ticket list's statement: tickets whose show, seat, hall and accounting record exist;
// `search` matches the show title or seat category as "%search%" under ILIKE, `status`
// the status exactly; empty text means no condition. Latest event first, then by id.
Statement tickets_list(const QString& search, const QString& status);

// The gateway to the server: at most one libpq connection; every statement runs in a
// transaction of its own that is committed at once, values always as parameters. Once
// connected, a call that finds its connection gone before sending anything (the server or a
// pooler closed it, or the gateway did after a deadline) first opens it again, once, with
// the same configuration and session set-up; a call already sent is never repeated.
// Query operations of each area live in their own source file.
class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // --- session (session.cpp)
    // Never throws; on failure writes "DB connect error: {error}" to stdout.
    bool connect(const ConnectionConfig& config);
    // libpq's reason for the last failed connect; empty after a successful one.
    const QString& connect_failure() const { return connect_failure_; }
    // Whether the last connect failed because the server asked for a password and none was given.
    bool connect_needs_password() const { return connect_needs_password_; }
    // For a command run in a terminal, which says in its own words why a connect failed: no
    // "DB connect error" line, and errors without the server's DETAIL, which may quote a
    // whole row, secrets included.
    void set_command_line_reporting() { command_line_ = true; }
    // Closes the connection; later calls fail until the next connect.
    void disconnect();
    bool is_connected() const { return conn_ != nullptr; }
    // How many times a call opened the connection again since construction.
    int reconnections() const { return reconnections_; }
    // Applies from the next statement on (tests lower them to stay quick).
    void set_timeouts(const SessionTimeouts& timeouts) { timeouts_ = timeouts; }
    const SessionTimeouts& timeouts() const { return timeouts_; }
    Rows execute(const QString& sql, const Params& params = {});
    Rows execute(const Statement& statement);
    // One transaction for all steps; how many rows each step inserted, updated or deleted.
    std::vector<std::int64_t> execute_in_transaction(const std::vector<Statement>& steps);
    // One transaction for all steps; the rows each step returned.
    std::vector<Rows> query_in_transaction(const std::vector<Statement>& steps);

    // --- accounts (sign_in.cpp, users.cpp)
    // The active account with this e-mail whose stored password the typed one matches;
    // none otherwise. The password never travels to the server.
    std::optional<SignedInUser> verify_password(const QString& email, const QString& password);
    // Every account when `search` is empty; otherwise those whose full name or e-mail
    // matches "%search%" under ILIKE. Ordered by last name, first name, middle name.
    Rows get_users(const QString& search = {});
    // Stores the password as an argon2id hash. True once the insert is committed.
    bool add_user(const NewUserData& data);
    void toggle_user_active(std::int64_t user_id, bool active);
    // For the schema owner: replaces every password stored as typed with its argon2id hash,
    // and removes the copies of passwords that JSON columns of the audit log hold at any
    // depth for the users table, marking each object that held one with
    // "password_hash_removed": true. Values in another "$scheme$" form, and passwords of
    // rows that a CHECK rule of users refuses on update, are left as they are and reported;
    // no refused write is tried, as its error would quote the row. (password_rehash.cpp)
    PasswordRehashReport rehash_plain_passwords();

    // --- tickets and their sale (tickets.cpp)
    // The rows of tickets_list(search, status).
    Rows get_tickets(const QString& search, const QString& status);
    // Deletes the ticket unless it is sold at that moment ("Нельзя удалить проданный
    // билет!"); a ticket that no longer exists is no error.
    void delete_ticket(std::int64_t ticket_id);
    Rows get_shows();
    Rows get_accounting_list();
    Rows get_halls();
    Rows get_seats_by_hall(std::int64_t hall_id);
    // show_id, hall_id, seat_id, event_datetime, price and status of one ticket.
    std::optional<RowRecord> get_ticket(std::int64_t ticket_id);
    bool add_ticket(const TicketData& data);
    // Writes show, seat, date and time, price and status (never the cashier), but only
    // while the stored ticket still holds what `as_read` (a row of get_ticket) holds.
    // Otherwise, or without such a row, writes nothing and refuses with a text that
    // asks for the list to be refreshed; the refusal says whether the ticket is gone.
    bool update_ticket(std::int64_t ticket_id, const TicketData& data, const std::optional<RowRecord>& as_read);
    // Marks an available ticket sold and records the sale at the price stored at that
    // moment, in one transaction. Refuses with "Билет не найден" or "Билет недоступен
    // (статус: {status})"; of two clients selling one ticket only one succeeds.
    bool sell_ticket(std::int64_t ticket_id, std::optional<std::int64_t> user_id, const QString& payment_method);

    // --- sales list and reports (sales_list.cpp, reports.cpp)
    // Every sale with its buyer, ticket and show, newest first; when `search` is not
    // empty, only buyers whose last name, first name, middle name or e-mail matches
    // "%search%" under ILIKE.
    Rows get_sales(const QString& search = {});
    // One row per show title: title, sold, revenue; highest revenue first.
    Rows revenue_by_show();
    // The newest `limit` entries of the audit log, every column.
    Rows get_audit_log(std::int64_t limit = 50);

private:
    // A statement's text and parameter texts, checked and ready for libpq.
    struct EncodedStatement;
    // Called with each statement's result once the transaction has committed.
    using ResultTaker = std::function<void(std::size_t index, pg_result* result)>;

    // The connection with the session's set-up, held on success (null returned); libpq's
    // or the server's reason otherwise.
    QString open_session(const ConnectionConfig& config, bool& needs_password);
    // False when the server or a pooler ended the session while no call ran (a restart, a
    // terminated server process, a pooler that lost its server), or libpq found it broken.
    bool session_open();
    // At the start of a call, before anything of it is sent: opens the connection again
    // when it is gone; fails with libpq's reason when that fails, or when never connected.
    void open_again_if_lost();
    // libpq's notice receiver: keeps the server's words that the gateway acts on.
    static void take_notice(void* self, const pg_result* notice);
    // One transaction in one network round trip: BEGIN, this transaction's settings (for it
    // only: a pooler may hand the next one to another server session), the statements and
    // COMMIT go out together. Throws with the first failure, the transaction rolled back.
    void run_transaction(const std::vector<EncodedStatement>& statements, const ResultTaker& take,
                         const Settings& own_settings = {});
    // The same on the connection as it is.
    void send_transaction(const std::vector<EncodedStatement>& statements, const ResultTaker& take,
                          const Settings& own_settings = {});
    // A transaction of the session's settings alone.
    void send_settings_only();
    EncodedStatement settings_statement(const Settings& own_settings) const;
    // The steps of one transaction, each step's result handed to `take`.
    void run_steps(const std::vector<Statement>& steps, const ResultTaker& take);
    // Ends a transaction that a failed statement left open; closes the session when the
    // server does not answer.
    void rollback();
    void close_connection();

    pg_conn* conn_ = nullptr;
    SessionTimeouts timeouts_;
    // The settings of the connection's options ("-c name=value"), set again in every transaction.
    Settings option_settings_;
    // What the last successful connect was given, until disconnect: calls open it again with it.
    std::optional<ConnectionConfig> config_;
    int reconnections_ = 0;
    // The server's reason for ending the session, sent while no call ran.
    QString server_farewell_;
    // The server's warning, during the last commit, that it stopped waiting for the
    // synchronous standby's copy: the commit holds on this server only.
    QString unconfirmed_copy_;
    QString connect_failure_;
    bool connect_needs_password_ = false;
    bool command_line_ = false;
};
