#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One saved connection profile: a PostgreSQL login and, when this run holds it, its password.
struct ConnectionProfile {
    // A password read from the profiles file stays in the file until the credential store
    // has taken it, so that none is lost; a typed one never goes into the file.
    enum class PasswordOrigin { typed, file };

    QString user;
    std::optional<QString> password;
    PasswordOrigin origin = PasswordOrigin::typed;

    bool operator==(const ConnectionProfile&) const = default;
};

using ProfileList = std::vector<ConnectionProfile>;

// The home directory's ".theatre_db_profiles.json", fixed when the program starts.
extern const QString PROFILES_FILE;

// The profiles of the file in its order; an absent, unreadable or damaged file gives an
// empty list. Only a regular file of at most MAX_PROFILES_FILE_SIZE bytes is read: a pipe
// or device there reads as damaged and is never waited on.
ProfileList load_profiles();

// A file of logins stays far below this (a thousand profiles with the longest logins the
// server allows take under 100 KB); anything bigger is no profiles file and is never held in memory.
inline constexpr qsizetype MAX_PROFILES_FILE_SIZE = 1024 * 1024;
// Profiles nest two levels deep; deeper JSON is damage, and would exhaust the stack when written back.
inline constexpr int MAX_PROFILES_FILE_DEPTH = 64;

// The profiles that a file's content gives, as load_profiles reads them. Content that is not
// JSON or nests deeper than MAX_PROFILES_FILE_DEPTH gives none. An element that makes no
// profile (not an object, no non-empty string "user", a "password" that is not a string,
// a login already listed) is skipped.
ProfileList parse_profiles(const QByteArray& content);

// The content of a file that holds `profiles`, each with a "password" member where the
// profile holds one, in place of a file whose content was `previous`. Elements of
// `previous` that made no profile but carry a "password" follow unchanged, since dropping
// them would lose a password, except those naming a login that `previous` listed and
// `profiles` no longer does: a deleted profile leaves nothing of its login behind.
QByteArray profiles_file_content(const ProfileList& profiles, const QByteArray& previous);

// Stores every password the list holds in the credential store and rewrites the file
// with the logins (owner-only, replaced in one step). Elements of the old file that made
// no profile but carry a "password" are kept after them as profiles_file_content says.
// Any failure is written to standard output and otherwise ignored.
void save_profiles(const ProfileList& profiles);

// The login's password in the credential store, empty text when it holds none. A store that
// cannot be read is reported like a failed save.
QString stored_password(const QString& login);

// Removes the login's password from the credential store; a failure is reported like a failed save.
void forget_password(const QString& login);
