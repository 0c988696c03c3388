#include "db/transport_security.h"

#include <libpq-fe.h>
#include <libintl.h>

#include <QHash>
#include <QStringList>

#include <cstring>

#include <string>

namespace {

const QStringList LOOPBACK_NAMES = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

// The sslmode values that promise TLS; channel binding only adds to these.
const QStringList TLS_MODES = {QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// The settings libpq takes for keywords that a configuration leaves out: a service file's
// (PGSERVICE) before the environment's. Only what someone chose is kept; libpq's built-in
// defaults are left out, so "prefer" counts as chosen only when it was set.
class LibpqDefaults {
public:
    LibpqDefaults()
    {
        PQconninfoOption* options = PQconndefaults();
        // Without them (a service file libpq cannot read) nothing counts as local.
        known_ = options != nullptr;
        for (PQconninfoOption* option = options; option && option->keyword; ++option) {
            if (!option->val)
                continue;
            const bool from_environment = option->envvar && !qEnvironmentVariableIsEmpty(option->envvar);
            // PGREQUIRESSL=0 asks for no TLS and reaches libpq as its default sslmode.
            const bool asked_for_ssl
                = std::strcmp(option->keyword, "sslmode") == 0 && !qEnvironmentVariableIsEmpty("PGREQUIRESSL");
            if (from_environment || asked_for_ssl || !option->compiled || std::strcmp(option->val, option->compiled) != 0)
                chosen_.insert(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
        }
        PQconninfoFree(options);
    }

    bool known() const { return known_; }

    // A setting of the configuration itself (libpq skips empty values) or, failing that, libpq's.
    QString chosen(const ConnectionConfig& config, const char* key) const
    {
        const QString name = QString::fromLatin1(key);
        const QString value = config.value(name);
        return value.isEmpty() ? chosen_.value(name) : value;
    }

private:
    bool known_ = false;
    QHash<QString, QString> chosen_;
};

bool is_local_entry(const QString& entry)
{
    // An empty entry is libpq's default socket; '/' starts a socket folder, '@' an abstract socket.
    return entry.isEmpty() || entry.startsWith(QLatin1Char('/')) || entry.startsWith(QLatin1Char('@'))
        || LOOPBACK_NAMES.contains(entry, Qt::CaseInsensitive);
}

// libpq speaks the desktop's language when its translation is installed. Its texts are
// catalogued with their closing line break.
bool says(const QString& message, const char* english)
{
    static const std::string domain = "libpq5-" + std::to_string(PQlibVersion() / 10000);
    const std::string catalogued = std::string(english) + '\n';
    return message.contains(QString::fromUtf8(english))
        || message.contains(QString::fromUtf8(dgettext(domain.c_str(), catalogued.c_str())).trimmed());
}

// True when a libpq `host` value (one name or a comma-separated list) reaches some server
// over the network: any entry other than localhost, 127.0.0.1, ::1 or a socket folder.
// A `hostaddr`, when set, is what libpq dials instead.
bool reaches_other_machine(const ConnectionConfig& config, const LibpqDefaults& defaults)
{
    if (!defaults.known())
        return true;
    QString hosts = defaults.chosen(config, "hostaddr");
    if (hosts.isEmpty())
        hosts = defaults.chosen(config, "host");
    for (const QString& entry : hosts.split(QLatin1Char(',')))
        if (!is_local_entry(entry.trimmed()))
            return true;
    return false;
}

}  // namespace

ConnectionConfig with_secure_transport(const ConnectionConfig& config)
{
    const LibpqDefaults defaults;
    if (!reaches_other_machine(config, defaults))
        return config;
    ConnectionConfig secure = config;
    QString sslmode = defaults.chosen(config, "sslmode");
    if (sslmode.isEmpty()) {
        sslmode = QStringLiteral("require");
        secure.set(QStringLiteral("sslmode"), sslmode);
    }
    // A weaker sslmode chosen by the user leaves channel binding to the user as well.
    if (TLS_MODES.contains(sslmode) && defaults.chosen(config, "channel_binding").isEmpty())
        secure.set(QStringLiteral("channel_binding"), QStringLiteral("require"));
    return secure;
}

QString explained_connect_failure(const QString& libpq_message)
{
    QString advice;
    if (says(libpq_message, "server does not support SSL, but SSL was required")) {
        advice = QStringLiteral(
            "Сервер не поддерживает шифрование TLS, а без него пароль по сети не передаётся. Включите на сервере "
            "TLS (ssl = on) и проверку пароля SCRAM (scram-sha-256). Только в доверенной сети шифрование можно "
            "отключить переменной окружения PGSSLMODE=disable.");
    } else if (says(libpq_message, "channel binding required but not supported by server's authentication request")
               || says(libpq_message, "channel binding is required, but server did not offer an authentication "
                                      "method that supports channel binding")
               || says(libpq_message, "channel binding required, but server authenticated client without channel "
                                      "binding")) {
        advice = QStringLiteral(
            "Сервер не предложил проверку пароля SCRAM с привязкой к каналу TLS (он запросил пароль открытым "
            "текстом или в виде MD5, не запросил его вовсе, или это PgBouncer, который такой проверки не умеет); "
            "пароль не отправлен. На сервере PostgreSQL задайте password_encryption = scram-sha-256 и метод "
            "scram-sha-256 в pg_hba.conf, затем заново задайте пароль логина. За PgBouncer вместо привязки "
            "проверяйте его сертификат: PGSSLMODE=verify-full, PGSSLROOTCERT=<сертификат центра> и "
            "PGCHANNELBINDING=disable.");
    }
    return advice.isEmpty() ? libpq_message : advice + QLatin1Char('\n') + libpq_message;
}
