/*
 * Builds the key/value pairs for a libpq connection and takes apart the server settings packed in
 * one of them. Environment variables or built-in defaults give the base pairs, which are cached
 * for the process on first successful use; a login goes onto a copy, so the cached base never
 * holds a password. The options string set here uses the "-c name=value" form that the parser at
 * the end splits back into names and values.
 */
#include "db/connection_config.h"

#include <QStringList>

#include <optional>

void ConnectionConfig::set(const QString& key, const QString& value)
{
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    // Only an unknown key reaches this append, so keys stay unique and a replaced value keeps its
    // original position.
    entries_.emplace_back(key, value);
}

bool ConnectionConfig::contains(const QString& key) const
{
    for (const auto& entry : entries_)
        if (entry.first == key)
            return true;
    return false;
}

QString ConnectionConfig::value(const QString& key) const
{
    for (const auto& entry : entries_)
        if (entry.first == key)
            return entry.second;
    // An absent key and a stored empty value look the same here; contains() tells them apart.
    return {};
}

ConnectionConfig config_from_environment(const QProcessEnvironment& env)
{
    ConnectionConfig config;
    // A variable that is present counts even when empty: libpq then gets the empty value.
    config.set(QStringLiteral("host"), env.contains(QStringLiteral("DB_HOST"))
                                           ? env.value(QStringLiteral("DB_HOST"))
                                           : QString::fromLatin1(DEFAULT_DB_HOST));
    int port = DEFAULT_DB_PORT;
    if (env.contains(QStringLiteral("DB_PORT"))) {
        const QString text = env.value(QStringLiteral("DB_PORT"));
        bool ok = false;
        // Surrounding blanks are accepted, so " 5433 " gives 5433, but an empty DB_PORT fails the
        // conversion and is rejected, unlike an empty host or name.
        port = text.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            throw ConfigError(QStringLiteral("Переменная окружения DB_PORT должна быть номером порта "
                                             "(целым числом от 1 до 65535), а сейчас она равна «%1».")
                                  .arg(text));
    }
    config.set(QStringLiteral("port"), QString::number(port));
    config.set(QStringLiteral("dbname"), env.contains(QStringLiteral("DB_NAME"))
                                             ? env.value(QStringLiteral("DB_NAME"))
                                             : QString::fromLatin1(DEFAULT_DB_NAME));
    config.set(QStringLiteral("connect_timeout"), QStringLiteral("5"));
    config.set(QStringLiteral("options"), QStringLiteral("-c search_path=quillon_dz,public"));
    return config;
}

const ConnectionConfig& DB_CONFIG()
{
    static std::optional<ConnectionConfig> config;
    // If reading the environment throws, the optional stays empty, so the next call tries again.
    if (!config)
        config = config_from_environment(QProcessEnvironment::systemEnvironment());
    return *config;
}

ConnectionConfig with_login(const ConnectionConfig& base, const QString& user, const QString& password)
{
    ConnectionConfig config = base;
    config.set(QStringLiteral("user"), user);
    config.set(QStringLiteral("password"), password);
    return config;
}

std::vector<std::pair<QString, QString>> option_settings(const QString& options)
{
    // The words as the server splits them: at unescaped white space.
    QStringList words;
    QString word;
    bool in_word = false;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QChar c = options.at(i);
        if (c.isSpace()) {
            if (in_word)
                words.append(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == QLatin1Char('\\') && i + 1 < options.size())
            word += options.at(++i);
        else
            word += c;
    }
    if (in_word)
        words.append(word);

    std::vector<std::pair<QString, QString>> settings;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString setting;
        // A lone "-c" consumes the following word; as the last word it falls through to the "-c"
        // prefix case and yields an empty setting.
        if (words[i] == QLatin1String("-c") && i + 1 < words.size())
            setting = words[++i];
        else if (words[i].startsWith(QLatin1String("--")))
            setting = words[i].mid(2);
        else if (words[i].startsWith(QLatin1String("-c")))
            setting = words[i].mid(2);
        const qsizetype eq = setting.indexOf(QLatin1Char('='));
        // Drops words with no "=" (-1) or no name before it (0). Only the first "=" splits, so
        // "a=b=c" gives "a" and "b=c".
        if (eq <= 0)
            continue;
        // The server reads "-" in a setting's name as "_".
        settings.emplace_back(setting.left(eq).replace(QLatin1Char('-'), QLatin1Char('_')), setting.mid(eq + 1));
    }
    return settings;
}
