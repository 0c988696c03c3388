#include "app/profiles.h"

#include "app/credential_store.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A pipe or device at the path must not block the start, so the file is opened without
// waiting and read only when it is a regular file of bounded size; anything else reads as empty.
QByteArray read_profiles_bytes()
{
    const int fd = ::open(QFile::encodeName(PROFILES_FILE).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > MAX_PROFILES_FILE_SIZE) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // The file may have grown since fstat.
    QByteArray bytes = file.read(MAX_PROFILES_FILE_SIZE + 1);
    if (bytes.size() > MAX_PROFILES_FILE_SIZE || file.error() != QFileDevice::NoError)
        return {};
    return bytes;
}

FileContent parse_content(const QByteArray& bytes)
{
    FileContent content;
    // The parser itself does not recurse, but copying and writing a value do: refuse depth
    // before anything else touches the document.
    bool too_deep = false;
    const auto within_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= MAX_PROFILES_FILE_DEPTH)
            too_deep = true;
        return !too_deep;
    };
    Json document = Json::parse(bytes.begin(), bytes.end(), within_depth, /*allow_exceptions=*/false);
    if (too_deep || document.is_discarded())
        return content;
    // A single value in place of the array is read as an array holding it.
    if (!document.is_array()) {
        Json array = Json::array();
        array.push_back(std::move(document));
        document = std::move(array);
    }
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
    // QSaveFile writes through a link to its target; a link to a pipe or device is damage
    // that the save replaces, so the link goes and a file takes its place.
    const QByteArray path = QFile::encodeName(PROFILES_FILE);
    struct stat link {}, target {};
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.constData(), &target) == 0
        && !S_ISREG(target.st_mode) && ::unlink(path.constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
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

ProfileList parse_profiles(const QByteArray& content) { return parse_content(content).profiles; }

ProfileList load_profiles() { return parse_profiles(read_profiles_bytes()); }

QByteArray profiles_file_content(const ProfileList& profiles, const QByteArray& previous)
{
    Json document = Json::array();
    QSet<QString> listed;
    for (const auto& profile : profiles) {
        Json element = Json::object();
        element["user"] = profile.user.toStdString();
        if (profile.password)
            element["password"] = profile.password->toStdString();
        document.push_back(std::move(element));
        listed.insert(profile.user);
    }
    FileContent old = parse_content(previous);
    QSet<QString> deleted;
    for (const auto& profile : old.profiles)
        if (!listed.contains(profile.user))
            deleted.insert(profile.user);
    for (auto& element : old.kept) {
        const auto user = element.find("user");
        if (user == element.end() || !user->is_string() || !deleted.contains(to_qstring(*user)))
            document.push_back(std::move(element));
    }
    const std::string text = document.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

void save_profiles(const ProfileList& profiles)
{
    QStringList errors;
    const auto note = [&errors](const QString& error) {
        if (!errors.contains(error))
            errors.append(error);
    };
    ProfileList in_file;
    for (const auto& profile : profiles) {
        ConnectionProfile entry{profile.user, std::nullopt, profile.origin};
        if (profile.password) {
            if (const auto error = write_password(profile.user, *profile.password)) {
                note(*error);
                if (profile.origin == ConnectionProfile::PasswordOrigin::file)
                    entry.password = profile.password;
            }
        }
        in_file.push_back(std::move(entry));
    }
    if (const auto error = write_file(profiles_file_content(in_file, read_profiles_bytes())))
        note(*error);
    if (!errors.isEmpty())
        report_save_failure(errors.join(QStringLiteral("; ")));
}

QString stored_password(const QString& login)
{
    StoredPassword stored = read_password(login);
    if (stored.error)
        report_save_failure(*stored.error);
    return stored.password.value_or(QString());
}

void forget_password(const QString& login)
{
    if (const auto error = remove_password(login))
        report_save_failure(*error);
}
