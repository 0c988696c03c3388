#include "db/transport_security.h"

#include <libpq-fe.h>
#include <libintl.h>

#include <QStringList>

#include <string>

namespace {

const QStringList LOOPBACK_NAMES = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

// The sslmode values that promise TLS; channel binding only adds to these.
const QStringList TLS_MODES = {QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// A setting chosen by the configuration itself or, failing that, by libpq's variable for it.
QString chosen(const ConnectionConfig& config, const QProcessEnvironment& env, const char* key, const char* variable)
{
    const QString value = config.value(QString::fromLatin1(key));
    return value.isEmpty() ? env.value(QString::fromLatin1(variable)) : value;
}

bool is_local_entry(const QString& entry)
{
    // An empty entry is libpq's default socket; '/' starts a socket folder, '@' an abstract socket.
    return entry.isEmpty() || entry.startsWith(QLatin1Char('/')) || entry.startsWith(QLatin1Char('@'))
        || LOOPBACK_NAMES.contains(entry, Qt::CaseInsensitive);
}

// libpq speaks the desktop's language when its translation is installed.
bool says(const QString& message, const char* english)
{
    static const std::string domain = "libpq5-" + std::to_string(PQlibVersion() / 10000);
    return message.contains(QString::fromUtf8(english))
        || message.contains(QString::fromUtf8(dgettext(domain.c_str(), english)));
}

}  // namespace

bool reaches_other_machine(const ConnectionConfig& config, const QProcessEnvironment& env)
{
    QString hosts = chosen(config, env, "hostaddr", "PGHOSTADDR");
    if (hosts.isEmpty())
        hosts = chosen(config, env, "host", "PGHOST");
    for (const QString& entry : hosts.split(QLatin1Char(',')))
        if (!is_local_entry(entry.trimmed()))
            return true;
    return false;
}

ConnectionConfig with_secure_transport(const ConnectionConfig& config, const QProcessEnvironment& env)
{
    if (!reaches_other_machine(config, env))
        return config;
    ConnectionConfig secure = config;
    QString sslmode = chosen(config, env, "sslmode", "PGSSLMODE");
    const QString requiressl = chosen(config, env, "requiressl", "PGREQUIRESSL");
    if (sslmode.isEmpty() && requiressl.isEmpty()) {
        sslmode = QStringLiteral("require");
        secure.set(QStringLiteral("sslmode"), sslmode);
    } else if (sslmode.isEmpty() && requiressl == QLatin1String("1")) {
        sslmode = QStringLiteral("require");
    }
    // A weaker sslmode chosen by the user leaves channel binding to the user as well.
    if (TLS_MODES.contains(sslmode) && chosen(config, env, "channel_binding", "PGCHANNELBINDING").isEmpty())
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
