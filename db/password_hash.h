#pragma once

#include <QByteArray>
#include <QString>

// How account passwords are kept in users.password_hash: libsodium's encoded argon2id
// form. Entries written before hashing was introduced still hold the password itself.

// The encoded argon2id hash of the password as typed (interactive limits).
// Throws DatabaseError when libsodium cannot compute it.
QByteArray hash_password(const QString& password);

// Whether the typed password matches a stored value: an encoded argon2id hash is only
// ever verified as a hash; any other value is an old plain entry, compared exactly.
bool password_matches(const QString& stored, const QString& typed);
