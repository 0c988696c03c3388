#pragma once

#include "app/credential_store.h"
#include "app/profiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

// The profiles file and credential store entries of the throwaway home that tools/test.sh gives.
namespace profiles_fixture {

inline void remove_profiles_file()
{
    QDir(PROFILES_FILE).removeRecursively();
    QFile::remove(PROFILES_FILE);
}

inline void write_profiles_file(const QByteArray& bytes)
{
    remove_profiles_file();
    QFile file(PROFILES_FILE);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray profiles_file_bytes()
{
    QFile file(PROFILES_FILE);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// A directory in the file's place: every write of the file fails.
inline void block_profiles_file()
{
    remove_profiles_file();
    QVERIFY(QDir().mkpath(PROFILES_FILE));
}

inline void forget_logins(const QStringList& logins)
{
    for (const auto& login : logins)
        QVERIFY(!remove_password(login).has_value());
}

inline ConnectionProfile typed(const QString& user, const std::optional<QString>& password = std::nullopt)
{
    return {user, password, ConnectionProfile::PasswordOrigin::typed};
}

inline ConnectionProfile from_file(const QString& user, const std::optional<QString>& password = std::nullopt)
{
    return {user, password, ConnectionProfile::PasswordOrigin::file};
}

inline const QString SAVE_FAILURE = QStringLiteral("Ошибка сохранения профилей: ");

}  // namespace profiles_fixture

Q_DECLARE_METATYPE(ProfileList)
