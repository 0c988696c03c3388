#pragma once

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
// empty list. An element that makes no profile (not an object, no non-empty string
// "user", a "password" that is not a string, a login already listed) is skipped.
ProfileList load_profiles();

// Stores every password the list holds in the credential store and rewrites the file
// with the logins (owner-only, replaced in one step). Elements of the old file that made
// no profile but carry a "password" are kept after them unchanged, since dropping them
// would lose a password. Any failure is written to standard output and otherwise ignored.
void save_profiles(const ProfileList& profiles);

// Removes the login's password from the credential store; a failure is reported like a failed save.
void forget_password(const QString& login);
