#include "db/database.h"

#include "db/session_text.h"
#include "db/transport_security.h"

#include <libpq-fe.h>

#include <cstdio>

pg_conn* open_connection(const ConnectionConfig& config)
{
    std::vector<QByteArray> keys, values;
    for (const auto& [key, value] : config.entries()) {
        keys.push_back(key.toUtf8());
        values.push_back(value.toUtf8());
    }
    // These pointers borrow from keys and values, which must stay unchanged until libpq returns.
    std::vector<const char*> key_ptrs, value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_ptrs.push_back(keys[i].constData());
        value_ptrs.push_back(values[i].constData());
    }
    // libpq takes no count: a null key ends the list.
    key_ptrs.push_back(nullptr);
    value_ptrs.push_back(nullptr);
    return PQconnectdbParams(key_ptrs.data(), value_ptrs.data(), 0);
}

Database::Database() = default;

Database::~Database() { disconnect(); }

bool Database::connect(const ConnectionConfig& config)
{
    disconnect();
    connect_failure_ = open_session(config, connect_needs_password_);
    if (connect_failure_.isNull()) {
        config_ = config;
        return true;
    }
    if (command_line_)
        return false;
    const QByteArray line = QStringLiteral("DB connect error: %1\n").arg(connect_failure_).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
    return false;
}

QString Database::open_session(const ConnectionConfig& config, bool& needs_password)
{
    needs_password = false;
    ConnectionConfig full = with_secure_transport(config);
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
        PQsetNoticeReceiver(conn, &Database::take_notice, this);
        option_settings_.clear();
        for (const auto& [name, value] : option_settings(config.value(QStringLiteral("options"))))
            option_settings_.emplace_back(name.toUtf8(), value.toUtf8());
        // One transaction with the session's settings proves that the server takes them.
        conn_ = conn;
        try {
            send_settings_only();
        } catch (const DatabaseError& error) {
            failure = error.message();
            conn = conn_;
        }
        conn_ = nullptr;
    }
    if (!failure.isNull()) {
        needs_password = conn && PQconnectionNeedsPassword(conn);
        PQfinish(conn);
        return failure;
    }
    conn_ = conn;
    return {};
}

void Database::disconnect()
{
    config_.reset();
    close_connection();
}

void Database::close_connection()
{
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

void Database::open_again_if_lost()
{
    if (conn_ && session_open())
        return;
    if (!config_)
        throw DatabaseError(QStringLiteral("Нет подключения к базе данных."));
    close_connection();
    // One attempt, as at sign-in: a server still away fails this call with libpq's words,
    // and the next call tries again.
    bool needs_password = false;
    const QString failure = open_session(*config_, needs_password);
    if (!failure.isNull())
        throw DatabaseError(failure);
    ++reconnections_;
}
