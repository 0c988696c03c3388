#include "app/profiles.h"

#include "app/credential_store.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <cstdio>

const QString PROFILES_FILE = QDir(QDir::homePath()).filePath(QStringLiteral(".theatre_db_profiles.json"));

namespace {

// Keeps members in the order they were read, so kept elements come back as they were.
using Json = nlohmann::ordered_json;

QString to_qstring(const Json& text) { return QString::fromStdString(text.get<std::string>()); }

struct FileContent {
    ProfileList profiles;
    std::vector<Json> kept;  // elements that make no profile but carry a password
};

std::optional<ConnectionProfile> profile_from(const Json& element, QSet<QString>& logins)
{
    if (!element.is_object())
        return std::nullopt;
    const auto user = element.find("user");
    const auto password = element.find("password");
    if (user == element.end() || !user->is_string() || (password != element.end() && !password->is_string()))
        return std::nullopt;
    ConnectionProfile profile{to_qstring(*user), std::nullopt, ConnectionProfile::PasswordOrigin::file};
    if (profile.user.isEmpty() || logins.contains(profile.user))
        return std::nullopt;
    logins.insert(profile.user);
    if (password != element.end())
        profile.password = to_qstring(*password);
    return profile;
}

FileContent read_profiles_file()
{
    FileContent content;
    QFile file(PROFILES_FILE);
    if (!file.open(QIODevice::ReadOnly))
        return content;
    const QByteArray bytes = file.readAll();
    Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return content;
    // A single value in place of the array is read as an array holding it.
    if (!document.is_array())
        document = Json::array({std::move(document)});
    QSet<QString> logins;
    for (auto& element : document) {
        if (auto profile = profile_from(element, logins))
            content.profiles.push_back(std::move(*profile));
        else if (element.is_object() && element.contains("password"))
            content.kept.push_back(std::move(element));
    }
    return content;
}

std::optional<QString> write_file(const QByteArray& bytes)
{
    QSaveFile file(PROFILES_FILE);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Owner-only before any byte goes in: the file may hold passwords the store refused.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    file.write(bytes);
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void report_save_failure(const QString& error)
{
    const QByteArray line = QStringLiteral("Ошибка сохранения профилей: %1\n").arg(error).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

ProfileList load_profiles() { return read_profiles_file().profiles; }

void save_profiles(const ProfileList& profiles)
{
    QStringList errors;
    const auto note = [&errors](const QString& error) {
        if (!errors.contains(error))
            errors.append(error);
    };
    Json document = Json::array();
    for (const auto& profile : profiles) {
        Json element = Json::object();
        element["user"] = profile.user.toStdString();
        if (profile.password) {
            if (const auto error = write_password(profile.user, *profile.password)) {
                note(*error);
                if (profile.origin == ConnectionProfile::PasswordOrigin::file)
                    element["password"] = profile.password->toStdString();
            }
        }
        document.push_back(std::move(element));
    }
    for (auto& element : read_profiles_file().kept)
        document.push_back(std::move(element));
    const std::string text = document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    if (const auto error = write_file(QByteArray::fromStdString(text)))
        note(*error);
    if (!errors.isEmpty())
        report_save_failure(errors.join(QStringLiteral("; ")));
}

void forget_password(const QString& login)
{
    if (const auto error = remove_password(login))
        report_save_failure(*error);
}
