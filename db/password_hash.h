#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// How account passwords are kept in users.password_hash: libsodium's encoded argon2id
// form. Entries written before hashing was introduced still hold the password itself.

// The encoded argon2id hash of the password as typed (interactive limits).
// Throws DatabaseError when libsodium cannot compute it.
QByteArray hash_password(const QString& password);

// What a stored value is to sign-in: an argon2id hash it verifies; a value in some other
// "$scheme$" form (another algorithm, or an argon2id hash whose cost is out of bounds or
// unreadable), which matches no password; or a password stored before hashing.
enum class StoredPasswordForm { argon2id_hash, other_scheme, plain };
StoredPasswordForm stored_password_form(const QString& stored);

// Whether the typed password matches a stored value. An encoded argon2id hash is only
// ever verified as a hash, and only when its cost is within bounds; a value in any other
// "$scheme$" form never matches; anything else is an old plain entry, compared exactly.
// Every call does the work of one argon2id verification, whatever the stored value.
bool password_matches(const QString& stored, const QString& typed);

// The work of one argon2id verification against a hash of no account, so that a check
// that finds no stored password takes as long as one that does.
void verify_against_no_account(const QString& typed);

// The hash that verify_against_no_account checks against; no password is known to fit it.
QByteArray no_account_hash();

// How many argon2id verifications this process has run.
std::uint64_t argon2id_verifications();
