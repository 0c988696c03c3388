#include "db/password_hash.h"

#include "db/database_error.h"

#include <sodium.h>

namespace {

void ensure_sodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw DatabaseError(QStringLiteral("Не удалось подготовить проверку паролей."));
}

bool is_argon2id_hash(const QByteArray& stored)
{
    return stored.startsWith(crypto_pwhash_argon2id_STRPREFIX);
}

}  // namespace

QByteArray hash_password(const QString& password)
{
    ensure_sodium();
    const QByteArray typed = password.toUtf8();
    char encoded[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(encoded, typed.constData(), static_cast<unsigned long long>(typed.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw DatabaseError(QStringLiteral("Не удалось вычислить хеш пароля."));
    return QByteArray(encoded);
}

bool password_matches(const QString& stored, const QString& typed)
{
    ensure_sodium();
    const QByteArray stored_bytes = stored.toUtf8();
    const QByteArray typed_bytes = typed.toUtf8();
    if (is_argon2id_hash(stored_bytes))
        return crypto_pwhash_str_verify(stored_bytes.constData(), typed_bytes.constData(),
                                        static_cast<unsigned long long>(typed_bytes.size()))
               == 0;
    // Constant time over the content, so the comparison does not tell how much of it was right.
    return stored_bytes.size() == typed_bytes.size()
           && sodium_memcmp(stored_bytes.constData(), typed_bytes.constData(),
                            static_cast<std::size_t>(stored_bytes.size()))
                  == 0;
}
