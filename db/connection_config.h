#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

// libpq keyword/value pairs for one connection, in order.
class ConnectionConfig {
public:
    void set(const QString& key, const QString& value);
    bool contains(const QString& key) const;
    QString value(const QString& key) const;  // empty when absent
    const std::vector<std::pair<QString, QString>>& entries() const { return entries_; }

    bool operator==(const ConnectionConfig&) const = default;

private:
    std::vector<std::pair<QString, QString>> entries_;
};

// Thrown when the environment holds a setting the program cannot use (a DB_PORT
// that is not a port number); the text is meant for the user.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

inline constexpr auto DEFAULT_DB_HOST = "localhost";
inline constexpr int DEFAULT_DB_PORT = 5432;
inline constexpr auto DEFAULT_DB_NAME = "dbwork";

// The base settings from an environment: host, port, dbname, connect_timeout, options.
// Throws ConfigError for a DB_PORT that is not a whole number from 1 to 65535.
ConnectionConfig config_from_environment(const QProcessEnvironment& env);

// The base settings of this run, read from the process environment on first use and
// fixed from then on. Throws ConfigError as above (every call, while the setting is bad).
const ConnectionConfig& DB_CONFIG();

// The server settings that a libpq `options` value carries ("-c name=value",
// "-cname=value" or "--name=value"; a backslash keeps the next character), in order.
std::vector<std::pair<QString, QString>> option_settings(const QString& options);

struct pg_conn;

// A libpq connection opened with exactly these pairs; the caller owns it (PQfinish),
// also when it failed.
pg_conn* open_connection(const ConnectionConfig& config);

// A copy of `base` with the login added.
ConnectionConfig with_login(const ConnectionConfig& base, const QString& user, const QString& password);
