// Sign-in against a real server: what the dialog sends, what the check accepts, and
// that the dialog never accepts without a verified, active account.
#include "app/login_dialog.h"
#include "db/password_hash.h"
#include "presentation/message_box.h"
#include "tests/accounts/accounts_fixture.h"
#include "tests/support/test_database.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <sodium.h>

#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One text answers a wrong password, an unknown e-mail and an inactive account alike, so the box
// never tells which of them it was.
const QString WRONG = QStringLiteral("Неверный email или пароль.");
const QString EMPTY = QStringLiteral("Заполните все поля.");
// A marker for a value known only at run time: attempt() replaces it with secret_hash_ before
// typing.
const QString HASH_OF_SECRET = QStringLiteral("<the stored hash of s3cret>");
// With this marker stored_value() inserts no row, so the lookup finds nobody.
const QString NO_ACCOUNT = QStringLiteral("<no account with this e-mail>");
// With this marker stored_value() writes a null into password_hash.
const QString NO_PASSWORD = QStringLiteral("<no stored password>");

// An encoded argon2id hash of `password` at the given cost (passes, bytes of memory).
QString argon2id(const char* password, unsigned long long passes, std::size_t memory)
{
    // STRBYTES covers the longest encoded hash and its closing zero, which is where fromLatin1()
    // stops.
    char encoded[crypto_pwhash_STRBYTES];
    // The algorithm is named so that the result does not depend on the library's default. Hashing
    // at a high cost can fail for want of memory; a row without its hash would test nothing, so
    // the whole run ends.
    if (crypto_pwhash_str_alg(encoded, password, std::strlen(password), passes, memory, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        qFatal("libsodium could not hash");
    return QString::fromLatin1(encoded);
}

// Runs `check` in a child process that may take only `memory` bytes more than it has and
// a few seconds of processor time, so a cost that should have been refused ends the child
// instead of the machine. Returns the child's result, or a description of its end.
QString in_bounded_child(const std::function<bool()>& check, rlim_t memory)
{
    // Both differ from 3, which the child uses when it cannot set its limits, and from the
    // sanitizers' 1. No other ending can pass for an answer of the check.
    constexpr int FALSE_STATUS = 40, TRUE_STATUS = 41;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        QFile status(QStringLiteral("/proc/self/status"));
        rlim_t mapped = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                // The kernel reports this size in kB. "VmSize:   123456 kB" loses its 7-character
                // label, is trimmed and split at the blank: 123456 * 1024 = 126418944 bytes. If
                // the line is not found, mapped stays 0 and the child exits with 3 below.
                if (line.startsWith("VmSize:"))
                    mapped = line.mid(7).trimmed().split(' ').front().toULongLong() * 1024;
            }
        }
        // RLIMIT_AS counts the whole address space, including what the child inherited from the
        // test program. The allowance is therefore added to the present size; a bare `memory`
        // could already be exceeded at the start.
        const rlimit address_space{mapped + memory, mapped + memory};
        // Seconds of processor time, not of waiting. A check that computes on past them is ended
        // by a signal, so the parent's waitpid() returns.
        const rlimit cpu{20, 20};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &address_space) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0)
            _exit(3);
        // _exit() skips exit handlers and static destructors. They belong to the parent, whose
        // database sessions the child shares as inherited sockets.
        _exit(check() ? TRUE_STATUS : FALSE_STATUS);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status means something only for a process that ended by itself, so the signal is
    // looked at first.
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
    case FALSE_STATUS:
        return QStringLiteral("false");
    case TRUE_STATUS:
        return QStringLiteral("true");
    default:  // the sanitizers end a process with status 1
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    }
}

// Types into the dialog and presses OK, as a person would.
void attempt(LoginDialog& dialog, const QString& email, const QString& password)
{
    dialog.email_edit->setText(email);
    dialog.pass_edit->setText(password);
    // click() runs the connected slots before it returns, and intercepted boxes do not wait for
    // anyone, so callers can read the outcome at once.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

// Qt Test runs the slots in the order declared and feeds each test from the slot of the same name
// ending in _data. All tests but demo_accounts() and hint_line() use the one database in db_, and
// what a test changes there stays for the later ones: accounts added, constraints dropped.
class SignInTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Has to precede the first dialog: a real message box would wait for a click and hang the
        // run.
        MessageBox::intercept();
        db_ = std::make_unique<TestDatabase>();
        Database& admin = db_->admin();
        secret_hash_ = QString::fromLatin1(hash_password(QStringLiteral("s3cret")));
        const QString pw_hash = QString::fromLatin1(hash_password(QStringLiteral("pw")));
        // Several accounts may share an e-mail in databases without the unique key.
        admin.execute(QStringLiteral("ALTER TABLE users DROP CONSTRAINT users_email_key"));
        for (const Account& account : {
                 Account{QStringLiteral("Хешев"), QStringLiteral("Игорь"), {}, QStringLiteral("hashed@t.local"),
                         secret_hash_, QStringLiteral("cashier")},
                 Account{QStringLiteral("Пробелов"), QStringLiteral("Олег"), QStringLiteral(""),
                         QStringLiteral("blanks@t.local"), QString::fromLatin1(hash_password(QStringLiteral(" two words ")))},
                 Account{QStringLiteral("Пустов"), QStringLiteral("Ян"), QStringLiteral("  "),
                         QStringLiteral("spaces@t.local"), QString::fromLatin1(hash_password(QStringLiteral("   ")))},
                 Account{QStringLiteral("Старов"), QStringLiteral("Пётр"), QStringLiteral("Ильич"),
                         QStringLiteral("plain@t.local"), QStringLiteral("old-secret"), QStringLiteral("admin")},
                 Account{QStringLiteral("Блоков"), QStringLiteral("Иван"), {}, QStringLiteral("off@t.local"), pw_hash,
                         QStringLiteral("buyer"), false},
                 Account{QStringLiteral("Нулев"), QStringLiteral("Иван"), {}, QStringLiteral("null@t.local"), pw_hash,
                         QStringLiteral("buyer"), Value{}},
                 Account{QStringLiteral("Первый"), QStringLiteral("А"), {}, QStringLiteral("dup@t.local"),
                         QString::fromLatin1(hash_password(QStringLiteral("other")))},
                 Account{QStringLiteral("Второй"), QStringLiteral("Б"), {}, QStringLiteral("dup@t.local"), pw_hash,
                         QStringLiteral("buyer"), false},
                 Account{QStringLiteral("Третий"), QStringLiteral("В"), {}, QStringLiteral("dup@t.local"), pw_hash},
             })
            insert_account(admin, account);
    }

    // Runs before every test and every data row, so the box counts below concern the current row
    // alone.
    void init() { MessageBox::clear_shown(); }

    void attempt_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        // This column also picks the branch in attempt(): empty means that a refusal is expected,
        // and then `refusal` must hold the text of the box.
        QTest::addColumn<QString>("signed_in");  // last name of the account, or empty
        QTest::addColumn<QString>("refusal");    // text of the box when refused

        QTest::newRow("hashed account") << "hashed@t.local" << "s3cret" << "Хешев" << "";
        QTest::newRow("e-mail trimmed") << " \thashed@t.local  " << "s3cret" << "Хешев" << "";
        QTest::newRow("blank inside e-mail kept") << "hashed @t.local" << "s3cret" << "" << WRONG;
        QTest::newRow("e-mail letter case counts") << "Hashed@t.local" << "s3cret" << "" << WRONG;
        QTest::newRow("wrong password") << "hashed@t.local" << "s3cre" << "" << WRONG;
        QTest::newRow("unknown e-mail") << "nobody@t.local" << "s3cret" << "" << WRONG;
        // The e-mail is trimmed before the test for emptiness, so blanks count as nothing entered.
        // The password is not trimmed: three blanks are a valid password further down.
        QTest::newRow("blanks-only e-mail") << "   " << "s3cret" << "" << EMPTY;
        QTest::newRow("empty password") << "hashed@t.local" << "" << "" << EMPTY;
        QTest::newRow("blanks around password kept") << "blanks@t.local" << " two words " << "Пробелов" << "";
        QTest::newRow("password without its blanks") << "blanks@t.local" << "two words" << "" << WRONG;
        QTest::newRow("blanks-only password") << "spaces@t.local" << "   " << "Пустов" << "";
        QTest::newRow("old plain entry") << "plain@t.local" << "old-secret" << "Старов" << "";
        // Longer, shorter and equal in length but for the last letter: together the three rows
        // show that the whole text is compared, not a common prefix or just the length.
        QTest::newRow("old plain entry, longer") << "plain@t.local" << "old-secret " << "" << WRONG;
        QTest::newRow("old plain entry, shorter") << "plain@t.local" << "old-secre" << "" << WRONG;
        QTest::newRow("old plain entry, same length") << "plain@t.local" << "old-secreT" << "" << WRONG;
        // A stored hash must not also pass as a plain entry, or whoever has read the column could
        // sign in with it.
        QTest::newRow("hash typed as password") << "hashed@t.local" << HASH_OF_SECRET << "" << WRONG;
        QTest::newRow("inactive account") << "off@t.local" << "pw" << "" << WRONG;
        // A null flag counts as inactive; only a stored true lets the account in.
        QTest::newRow("null active flag") << "null@t.local" << "pw" << "" << WRONG;
        QTest::newRow("first row that verifies decides") << "dup@t.local" << "other" << "Первый" << "";
        // The second account verifies and is inactive, which settles the matter: the third, active
        // and with the same password, is not tried in its place.
        QTest::newRow("first verifying row inactive") << "dup@t.local" << "pw" << "" << WRONG;
    }

    // Inside the class this slot hides the free function of the same name, hence the `::` in the
    // calls.
    void attempt()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, signed_in);
        QFETCH(QString, refusal);
        if (password == HASH_OF_SECRET)
            password = secret_hash_;

        LoginDialog dialog;
        dialog.set_db_config(db_->office_config());
        dialog.show();
        ::attempt(dialog, email, password);

        if (signed_in.isEmpty()) {
            QCOMPARE(MessageBox::shown().size(), 1u);
            const auto& box = MessageBox::shown().front();
            // Fields left empty bring a warning; a refused sign-in is critical. The expected text
            // alone decides which kind to look for.
            QCOMPARE(box.kind, refusal == EMPTY ? MessageBox::Kind::warning : MessageBox::Kind::critical);
            QCOMPARE(box.title, QStringLiteral("Ошибка"));
            QCOMPARE(box.text, refusal);
            QCOMPARE(box.parent, &dialog);
            QVERIFY(dialog.isVisible());
            QVERIFY(!dialog.user_data());
        } else {
            QVERIFY(MessageBox::shown().empty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(dialog.user_data());
            QCOMPARE(dialog.user_data()->last_name, signed_in);
        }
    }

    // What each kind of stored value accepts. Whatever it is, and whether or not the
    // e-mail has an account, a check does the work of exactly one argon2id verification,
    // so how long the answer takes tells nothing.
    void stored_value_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("signs_in");

        const QString hash = argon2id("pw", crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
        char argon2i[crypto_pwhash_STRBYTES];
        // The 2 is the length of the password. A failing QVERIFY leaves this function before any
        // row is added.
        QVERIFY(crypto_pwhash_argon2i_str(argon2i, "pw", 2, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE)
                == 0);
        // Hashes of schemes the program does not verify. Typed as themselves they would match if
        // an unknown scheme were treated as an old plain entry.
        const QString bcrypt = QStringLiteral("$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW");
        const QString scrypt =
            QStringLiteral("$scrypt$ln=16,r=8,p=1$aM15713r3Xsvxbi31lqr1Q$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+iCs5E");
        const QString sha512_crypt = QStringLiteral(
            "$6$rounds=5000$saltsalt$ZgK5/VZAN6FnXRDkrRpBvmqMwG4EtK5e3N0kmDzcx2lxj0IzkA4Tnn6RE8bXhnK4sKbWvH5CAxGGdPbuj2VhE/");
        constexpr std::size_t MiB = 1024 * 1024;

        QTest::newRow("argon2id, its password") << hash << "pw" << true;
        QTest::newRow("argon2id, another password") << hash << "pW" << false;
        QTest::newRow("argon2id typed as itself") << hash << hash << false;
        QTest::newRow("argon2i typed as itself") << QString::fromLatin1(argon2i) << QString::fromLatin1(argon2i) << false;
        // Even the right password is refused here: of the hash schemes, only argon2id is verified.
        QTest::newRow("argon2i, its password") << QString::fromLatin1(argon2i) << "pw" << false;
        QTest::newRow("bcrypt typed as itself") << bcrypt << bcrypt << false;
        QTest::newRow("scrypt typed as itself") << scrypt << scrypt << false;
        QTest::newRow("sha512-crypt typed as itself") << sha512_crypt << sha512_crypt << false;
        // Two dollar signs are enough to mark a value as a hash, even with no name between them.
        // With a single one, as in the next row, it is still plain text and is compared as such.
        QTest::newRow("empty scheme name typed as itself") << "$$pw" << "$$pw" << false;
        QTest::newRow("one dollar sign: an old plain entry") << "$pw" << "$pw" << true;
        // Up to libsodium's moderate setting is verified; more memory or more work is refused.
        QTest::newRow("argon2id at the moderate setting")
            << argon2id("pw", crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE) << "pw" << true;
        // One MiB above libsodium's moderate memory limit of 256 MiB, with a single pass so that
        // the work stays low.
        QTest::newRow("argon2id above the memory bound") << argon2id("pw", 1, 257 * MiB) << "pw" << false;
        // Work is passes times memory. The moderate setting does 3 * 256 = 768 MiB of it; here 769
        // * 1 = 769, just above, while the memory is far below its own bound.
        QTest::newRow("argon2id above the work bound") << argon2id("pw", 769, 1 * MiB) << "pw" << false;
        // libsodium makes one lane only; hashes made by other tools may have up to 16.
        QTest::newRow("argon2id with 16 lanes")
            << "$argon2id$v=19$m=1024,t=2,p=16$bGFuZXMtc2FsdC0xNi0xNw$g4ITXce6fS15iMHWl1pybZ6yHRq1ZCJL1lku6MsZr+Q"
            << "pw" << true;
        QTest::newRow("argon2id with 17 lanes")
            << "$argon2id$v=19$m=1024,t=2,p=17$bGFuZXMtc2FsdC0xNi0xNw$m0LOdBy7Mx4TxmScPRTJDIn/Ln1GyzolPTvBKjYfG68"
            << "pw" << false;
        QTest::newRow("no account") << NO_ACCOUNT << "pw" << false;
        QTest::newRow("no stored password") << NO_PASSWORD << "pw" << false;
        // A null must not be read as an empty password, which the empty text typed here would
        // match.
        QTest::newRow("no stored password, nothing typed") << NO_PASSWORD << "" << false;
    }

    void stored_value()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, signs_in);
        Database& admin = db_->admin();
        // The row's name makes the address unique, so accounts left by earlier rows cannot answer
        // for this one.
        const QString email = QStringLiteral("%1@stored.t.local").arg(QString::fromUtf8(QTest::currentDataTag()));
        // PostgreSQL accepts this again on a column that already allows null, so each row can run
        // it without asking.
        if (stored == NO_PASSWORD)
            admin.execute(QStringLiteral("ALTER TABLE users ALTER COLUMN password_hash DROP NOT NULL"));
        if (stored != NO_ACCOUNT)
            admin.execute(QStringLiteral("INSERT INTO users (last_name, name, phone, email, password_hash, role)"
                                         " VALUES ('Хранимов', 'Ян', '', $1, $2, 'admin')"),
                          {email, stored == NO_PASSWORD ? Value{} : Value{stored}});

        Database office;
        QVERIFY(office.connect(db_->office_config()));
        // Read as late as possible: the counter runs on through the whole program, and only its
        // growth during the one call below matters.
        const std::uint64_t before = argon2id_verifications();
        QCOMPARE(office.verify_password(email, typed).has_value(), signs_in);
        // Holds for refused rows too. A count of 0 would mean that a refusal took a short cut, 2
        // that a value was verified twice; either would show in the time of the answer.
        QCOMPARE(argon2id_verifications() - before, std::uint64_t{1});
    }

    // The check for an e-mail without an account verifies against a fixed hash: it must
    // cost what an account's hash costs, or the time of the answer would tell the two apart.
    void no_account_hash_costs_as_an_accounts()
    {
        const QByteArray fixed = no_account_hash();
        const QByteArray fresh = hash_password(QStringLiteral("pw"));
        // "$argon2id$v=19$m=…,t=…,p=…": all before the salt and the digest.
        const auto parameters = [](const QByteArray& hash) {
            // In "$argon2id$v=19$m=65536,t=2,p=1$salt$digest" the inner search starts at the end
            // and finds the "$" before the digest; the outer one starts just left of it and finds
            // the "$" before the salt. What remains ends in "p=1".
            return hash.left(hash.lastIndexOf('$', hash.lastIndexOf('$') - 1));
        };
        QCOMPARE(parameters(fixed), parameters(fresh));
        // Zero means that the hash was made with exactly these limits; a malformed string gives
        // -1. So this also shows that the fixed hash is well formed.
        QCOMPARE(crypto_pwhash_str_needs_rehash(fixed.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
                 0);
    }

    // A hostile cost in a stored hash is refused, never verified: the check answers "no"
    // in a child that may allocate no more than the bound and compute for seconds only.
    void hostile_cost_is_refused_data()
    {
        QTest::addColumn<QString>("stored");
        // Every row ends in the same salt and digest, so the rows differ in their cost alone.
        const QString rest = QStringLiteral("$c29tZXNhbHRzb21lc2FsdA$Zm9yZ2VkaGFzaGZvcmdlZGhhc2hmb3JnZWRoYXNoMTI");
        auto row = [&](const char* name, const char* cost) {
            QTest::newRow(name) << QStringLiteral("$argon2id$v=19$%1").arg(QLatin1String(cost)) + rest;
        };
        // m counts KiB: 4194304 / 1024 / 1024 = 4 GiB.
        row("4 GiB of memory", "m=4194304,t=1,p=1");
        row("all the memory 32 bits name", "m=4294967295,t=1,p=1");
        // Next to no memory, so the child's memory limit would never stop it. Only a refusal, or
        // the limit on processor time, ends this one.
        row("4 billion passes", "m=8,t=4294967295,p=1");
        // 262144 KiB is 256 MiB, exactly the memory bound, but 1000 passes make 256000 MiB of work
        // against the 768 allowed.
        row("memory within bound, work not", "m=262144,t=1000,p=1");
        // Too long for 64 bits: a parser that wrapped around could take it for a small cost.
        row("cost beyond 64 bits", "m=99999999999999999999999,t=1,p=1");
        row("64 lanes", "m=65536,t=2,p=64");
        row("no lanes", "m=65536,t=2,p=0");
        // Many number parsers accept a leading plus sign; here only bare digits count as a cost.
        row("signed cost", "m=+65536,t=2,p=1");
        row("cost missing", "t=2,p=1");
    }

    void hostile_cost_is_refused()
    {
        QFETCH(QString, stored);
        // password_matches() needs no database, so the child never touches the sessions it shares
        // with the parent.
        const QString outcome = in_bounded_child([&] { return password_matches(stored, QStringLiteral("pw")); },
                                                 crypto_pwhash_MEMLIMIT_MODERATE);
        // Compared as text so that a failure shows how the child ended, such as "killed by signal
        // 9", and not merely that it did not answer "no".
        QCOMPARE(outcome, QStringLiteral("false"));
    }

    void record_is_the_accounts_row()
    {
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        const auto hashed = office.verify_password(QStringLiteral("hashed@t.local"), QStringLiteral("s3cret"));
        QVERIFY(hashed);
        // The database assigns the ids, so the expected one is looked up through the other
        // session.
        const auto id = db_->admin().execute(QStringLiteral("SELECT user_id FROM users WHERE last_name = 'Хешев'"));
        QCOMPARE(hashed->user_id, std::get<std::int64_t>(id.at(0).at(0)));
        QCOMPARE(hashed->name, QStringLiteral("Игорь"));
        // A null middle name arrives as an empty optional, while one of blanks, checked below,
        // comes back as stored.
        QVERIFY(!hashed->mid_name);
        QCOMPARE(hashed->role, QStringLiteral("cashier"));
        QVERIFY(hashed->is_active);
        const auto blanks = office.verify_password(QStringLiteral("spaces@t.local"), QStringLiteral("   "));
        QVERIFY(blanks);
        QCOMPARE(blanks->mid_name.value_or(QString()), QStringLiteral("  "));
    }

    // A server whose column allows no stored password: such an account matches no
    // password at all, the empty one included.
    void missing_stored_password_matches_nothing()
    {
        Database& admin = db_->admin();
        // Repeated here so that this test also works when it is run alone, without stored_value().
        admin.execute(QStringLiteral("ALTER TABLE users ALTER COLUMN password_hash DROP NOT NULL"));
        admin.execute(QStringLiteral("INSERT INTO users (last_name, name, phone, email, password_hash, role)"
                                     " VALUES ('Безпаролев', 'Лев', '', 'nopass@t.local', NULL, 'admin')"));
        Database office;
        QVERIFY(office.connect(db_->office_config()));
        // QString() is null and QStringLiteral("") is empty but not null. Both are tried because
        // code can tell them apart.
        QVERIFY(!office.verify_password(QStringLiteral("nopass@t.local"), QString()));
        QVERIFY(!office.verify_password(QStringLiteral("nopass@t.local"), QStringLiteral("")));
    }

    void failed_attempt_keeps_dialog_and_fields()
    {
        LoginDialog dialog;
        dialog.set_db_config(db_->office_config());
        dialog.show();
        ::attempt(dialog, QStringLiteral(" plain@t.local"), QStringLiteral("old-secre"));
        QVERIFY(dialog.isVisible());
        // The blank in front is still there: trimming applies to what is looked up, not to what
        // the field shows.
        QCOMPARE(dialog.email_edit->text(), QStringLiteral(" plain@t.local"));
        QCOMPARE(dialog.pass_edit->text(), QStringLiteral("old-secre"));
        // Only the password is corrected; the same dialog then signs in with the e-mail as first
        // typed.
        dialog.pass_edit->setText(QStringLiteral("old-secret"));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.user_data()->last_name, QStringLiteral("Старов"));
        // The one box is from the first attempt; success shows none.
        QCOMPARE(MessageBox::shown().size(), 1u);
    }

    void dead_session_never_accepts_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("session never opened") << false;
        QTest::newRow("session lost") << true;
    }

    void dead_session_never_accepts()
    {
        QFETCH(bool, opened);
        ConnectionConfig config = db_->office_config();
        if (!opened)
            config.set(QStringLiteral("password"), QStringLiteral("not the password"));
        LoginDialog dialog;
        dialog.set_db_config(config);
        // The session ends, and the server takes no new one from the office until the test ends.
        const QString limit = QStringLiteral("ALTER DATABASE %1 CONNECTION LIMIT %2").arg(db_->name());
        // A failed check returns from the test early, and the guard still lifts the limit (-1
        // means none). Otherwise the later tests on this database could open no office session.
        const auto lift = qScopeGuard([&] { db_->admin().execute(limit.arg(-1)); });
        if (opened) {
            // Before the sessions are ended: in the other order the dialog could reconnect in
            // between. The limit applies to new sessions only, so the admin's open one goes on
            // working.
            db_->admin().execute(limit.arg(0));
            db_->admin().execute(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                                " WHERE datname = $1 AND usename = $2"),
                                 {db_->name(), config.value(QStringLiteral("user"))});
        }
        dialog.show();
        // The second attempt shows that a failed one leaves nothing behind that lets the next
        // through.
        for (int i = 0; i < 2; ++i)
            ::attempt(dialog, QStringLiteral("hashed@t.local"), QStringLiteral("s3cret"));

        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.user_data());
        QCOMPARE(MessageBox::shown().size(), 2u);
        for (const auto& box : MessageBox::shown()) {
            QCOMPARE(box.kind, MessageBox::Kind::critical);
            QCOMPARE(box.title, QStringLiteral("Ошибка"));
            // A lost connection must not be reported as a wrong password, since the user would go
            // on retyping a correct one.
            QVERIFY2(!box.text.isEmpty() && box.text != WRONG, qPrintable(box.text));
        }
        // Only the session that never opened has a fixed text; for a lost one it is enough that
        // something is said.
        if (!opened)
            QCOMPARE(MessageBox::shown().front().text, QStringLiteral("Нет подключения к базе данных."));
    }

    void demo_accounts_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("role");  // empty: refused
        QTest::newRow("admin") << "admin@theatre.local" << "admin123" << "admin";
        QTest::newRow("cashier") << "cashier@theatre.local" << "cashier123" << "cashier";
        QTest::newRow("buyer") << "buyer@theatre.local" << "buyer123" << "buyer";
        QTest::newRow("blocked cashier") << "cashier3@theatre.local" << "cashier123" << "";
        QTest::newRow("another role's password") << "buyer@theatre.local" << "admin123" << "";
    }

    void demo_accounts()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, role);
        // Made by the first row that needs it and reused by the others, so a run without this test
        // does not pay for it.
        if (!demo_)
            demo_ = std::make_unique<TestDatabase>(TestDatabase::Content::demo);
        Database office;
        QVERIFY(office.connect(demo_->office_config()));
        const auto user = office.verify_password(email, password);
        // An empty role stands for a refusal, so one comparison covers both whether the account
        // got in and as what.
        QCOMPARE(user ? user->role : QString(), role);
    }

    void hint_line_data()
    {
        // QByteArray() is null and QByteArray("") is not, which is how hint_line() tells an unset
        // variable from one set to nothing.
        QTest::addColumn<QByteArray>("hint");  // null: unset
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("set") << QByteArray("Демо: admin@theatre.local / admin123");
    }

    void hint_line()
    {
        QFETCH(QByteArray, hint);
        if (hint.isNull())
            qunsetenv("LOGIN_HINT");
        else
            qputenv("LOGIN_HINT", hint);
        const LoginDialog dialog;
        // Cleared before the checks, which may return early, so that no later dialog picks up the
        // hint. The dialog has to have read it while being constructed.
        qunsetenv("LOGIN_HINT");
        // isVisible() would be false for every label, since the dialog is never shown; isHidden()
        // tells whether the label itself was hidden.
        QCOMPARE(dialog.hint_lbl->isHidden(), hint.isEmpty());
        QCOMPARE(dialog.hint_lbl->text(), QString::fromUtf8(hint));
        QVERIFY(dialog.hint_lbl->font().italic());
    }

private:
    std::unique_ptr<TestDatabase> db_;
    // Null until demo_accounts() first runs.
    std::unique_ptr<TestDatabase> demo_;
    QString secret_hash_;
};

QTEST_MAIN(SignInTest)
#include "test_sign_in.moc"
