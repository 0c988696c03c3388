#include "db/password_hash.h"

#include "db/database_error.h"

#include <sodium.h>

#include <atomic>
#include <optional>

namespace {

// A stored hash says how much memory and work its own verification takes, so a hostile
// one could make the client allocate gigabytes or spin for hours. Allowed: up to
// libsodium's moderate setting, 256 MiB (four times what hash_password writes) and
// 256 MiB times 3 passes of work, about a second on a desktop. That leaves room for a
// stronger setting chosen by an administrator, and none for a hostile one.
constexpr std::uint64_t MAX_MEMORY_KIB = crypto_pwhash_argon2id_MEMLIMIT_MODERATE / 1024;
// Work: KiB of memory times passes.
constexpr std::uint64_t MAX_WORK = MAX_MEMORY_KIB * crypto_pwhash_argon2id_OPSLIMIT_MODERATE;
// libsodium writes one lane, the common settings of other libraries four.
constexpr std::uint64_t MAX_LANES = 16;

std::atomic<std::uint64_t> verifications_run{0};

void ensure_sodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw DatabaseError(QStringLiteral("Не удалось подготовить проверку паролей."));
}

// A hash of 32 random bytes that were thrown away, at the cost of the hashes written for
// accounts (argon2id, interactive limits). No password is known to fit it, and a check
// against it is only ever done for its time, never for its answer. Being fixed, it costs
// nothing to make, so the first check of a run takes as long as every later one.
constexpr char NO_ACCOUNT_HASH[] =
    "$argon2id$v=19$m=65536,t=2,p=1$BlNyewT2t3qgI5ugcUb67g$dPMgp1CDWB6COILYpEoRM7TCCDpjRdtZ7dbtiyCfzNQ";

bool verify(const QByteArray& hash, const QByteArray& typed)
{
    ++verifications_run;
    return crypto_pwhash_str_verify(hash.constData(), typed.constData(),
                                    static_cast<unsigned long long>(typed.size()))
           == 0;
}

// The scheme name of a value of the form "$name$...", or nothing for any other value.
std::optional<QByteArrayView> scheme_of(const QByteArray& stored)
{
    if (!stored.startsWith('$'))
        return std::nullopt;
    const qsizetype end = stored.indexOf('$', 1);
    if (end < 0)
        return std::nullopt;
    return QByteArrayView(stored).sliced(1, end - 1);
}

bool skip(QByteArrayView text, qsizetype& at, QByteArrayView literal)
{
    if (!text.sliced(at).startsWith(literal))
        return false;
    at += literal.size();
    return true;
}

// A decimal number of at most ten digits at `at`, which then stands after it.
std::optional<std::uint64_t> read_number(QByteArrayView text, qsizetype& at)
{
    std::uint64_t value = 0;
    const qsizetype start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (at - start == 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        ++at;
    }
    if (at == start)
        return std::nullopt;
    return value;
}

// Whether an encoded argon2id hash asks for no more than the bounds allow. Costs that
// cannot be read are refused as well.
bool cost_within_bounds(const QByteArray& stored)
{
    const QByteArrayView text(stored);
    qsizetype at = 0;
    if (!skip(text, at, crypto_pwhash_argon2id_STRPREFIX "v=19$m="))
        return false;
    const auto memory = read_number(text, at);
    if (!memory || !skip(text, at, ",t="))
        return false;
    const auto passes = read_number(text, at);
    if (!passes || !skip(text, at, ",p="))
        return false;
    const auto lanes = read_number(text, at);
    if (!lanes || !skip(text, at, "$"))
        return false;
    // The memory bound comes first, so the product cannot overflow.
    return *memory <= MAX_MEMORY_KIB && *memory * *passes <= MAX_WORK && *lanes <= MAX_LANES;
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

StoredPasswordForm stored_password_form(const QString& stored)
{
    const QByteArray stored_bytes = stored.toUtf8();
    const std::optional<QByteArrayView> scheme = scheme_of(stored_bytes);
    if (!scheme)
        return StoredPasswordForm::plain;
    if (*scheme == "argon2id" && cost_within_bounds(stored_bytes))
        return StoredPasswordForm::argon2id_hash;
    return StoredPasswordForm::other_scheme;
}

bool password_matches(const QString& stored, const QString& typed)
{
    ensure_sodium();
    const QByteArray stored_bytes = stored.toUtf8();
    const QByteArray typed_bytes = typed.toUtf8();
    const StoredPasswordForm form = stored_password_form(stored);
    if (form == StoredPasswordForm::argon2id_hash)
        return verify(stored_bytes, typed_bytes);
    verify_against_no_account(typed);
    // Another hash form, or a cost refused: the stored text is no password.
    if (form == StoredPasswordForm::other_scheme)
        return false;
    // Constant time over the content, so the comparison does not tell how much of it was right.
    return stored_bytes.size() == typed_bytes.size()
           && sodium_memcmp(stored_bytes.constData(), typed_bytes.constData(),
                            static_cast<std::size_t>(stored_bytes.size()))
                  == 0;
}

void verify_against_no_account(const QString& typed)
{
    ensure_sodium();
    verify(QByteArray::fromRawData(NO_ACCOUNT_HASH, sizeof NO_ACCOUNT_HASH - 1), typed.toUtf8());
}

std::uint64_t argon2id_verifications() { return verifications_run.load(); }

QByteArray no_account_hash() { return QByteArray(NO_ACCOUNT_HASH); }
