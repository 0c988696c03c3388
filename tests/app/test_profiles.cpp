// The profiles file and its passwords in the credential store, with a store that answers.
#include "tests/app/profiles_fixture.h"
#include "tests/support/stdout_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace profiles_fixture;

namespace {

// What stands at the file's path.
enum class Place { file, pipe, fed_pipe, link_to_pipe, link_to_device, directory };

// The pipe that link_to_pipe points at. Removing the profiles file removes just the link, so
// init() has to delete this path separately.
QString pipe_path() { return PROFILES_FILE + QStringLiteral(".pipe"); }

// Wraps the inner text in the given number of levels: nested("[", 3, "1", ']') gives "[[[1]]]".
// The opening part may be longer than one character, as an object also needs a key.
QByteArray nested(const QByteArray& open, int depth, const QByteArray& inner, char close)
{
    return open.repeated(depth) + inner + QByteArray(depth, close);
}

// A profiles file of one login, padded with blanks to exactly `size` bytes.
QByteArray padded_file(qsizetype size)
{
    // The list itself takes 15 bytes, so a size of 20 adds 5 blanks; smaller sizes than 15 are not
    // meant. Blanks after the closing bracket are valid JSON, so the size is all that changes.
    QByteArray content = "[{\"user\": \"a\"}]";
    return content + QByteArray(size - content.size(), ' ');
}

// init() removes the store entries of these logins. A test that saves a password under another
// login has to add it here, or the entry stays for later rows and runs.
const QStringList LOGINS = {QStringLiteral("kassa"), QStringLiteral("кассир"), QStringLiteral("a"),
                            QStringLiteral("new"), QStringLiteral("🎭"), QStringLiteral("empty")};

// A bare literal streamed into a data row becomes a QString, which does not fit a QByteArray
// column. This keeps the type right and leaves bytes that are not UTF-8 as they are.
QByteArray bytes(const char* text) { return QByteArray(text); }

}  // namespace

// Makes Place usable as the column type in hostile_file_data().
Q_DECLARE_METATYPE(Place)

class ProfilesTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // A failed check leaves its test at once, so the pipe is closed here, before the next row,
        // and not at the end of the test that opened it. Descriptor 0 is valid; -1 means none is
        // open.
        if (feeder_ >= 0)
            ::close(feeder_);
        feeder_ = -1;
        remove_profiles_file();
        QFile::remove(pipe_path());
        forget_logins(LOGINS);
    }
    // The same clearing up serves after the last row.
    void cleanupTestCase() { init(); }

    void file_bytes_data()
    {
        QTest::addColumn<ProfileList>("profiles");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty list") << ProfileList{} << bytes("[]");
        QTest::newRow("one login") << ProfileList{typed("kassa")} << bytes("[\n  {\n    \"user\": \"kassa\"\n  }\n]");
        QTest::newRow("non-ASCII as itself, escapes where JSON needs them")
            << ProfileList{typed("кассир"), typed("🎭 сцена"), typed("a\"b\\c\td")}
            << QByteArray("[\n  {\n    \"user\": \"кассир\"\n  },\n  {\n    \"user\": \"🎭 сцена\"\n  },\n"
                          "  {\n    \"user\": \"a\\\"b\\\\c\\td\"\n  }\n]");
        // Typed passwords and those read from an old file are treated alike: neither appears in
        // the expected bytes. The empty password is a password too and must get its entry.
        QTest::newRow("passwords go to the store, not the file")
            << ProfileList{typed("kassa", "secret"), from_file("кассир", " пароль "), typed("empty", "")}
            << bytes("[\n  {\n    \"user\": \"kassa\"\n  },\n  {\n    \"user\": \"кассир\"\n  },\n"
                     "  {\n    \"user\": \"empty\"\n  }\n]");
    }
    void file_bytes()
    {
        QFETCH(ProfileList, profiles);
        QFETCH(QByteArray, expected);
        StdoutCapture out;
        save_profiles(profiles);
        QVERIFY(out.lines_starting(SAVE_FAILURE).isEmpty());
        QCOMPARE(profiles_file_bytes(), expected);
        // The word struct is needed because the function stat() has the same name as the type.
        struct stat status {};
        QCOMPARE(stat(QFile::encodeName(PROFILES_FILE).constData(), &status), 0);
        // The file must be readable and writable for its owner and nobody else. The mask also
        // covers the set-user-ID, set-group-ID and sticky bits, so any of them would fail the
        // check.
        QCOMPARE(status.st_mode & 07777, 0600u);
        // A profile without a password expects nullopt here, so the save must not create an empty
        // entry for it.
        for (const auto& profile : profiles)
            QCOMPARE(read_password(profile.user).password, profile.password);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");  // null: no file
        QTest::addColumn<ProfileList>("expected");
        QTest::newRow("no file") << QByteArray() << ProfileList{};
        // An empty QByteArray made from "" is not null, so load() does write a file here, one of
        // zero bytes.
        QTest::newRow("empty file") << bytes("") << ProfileList{};
        // The closing bracket is missing. The complete first element is not rescued: a file that
        // does not parse gives no profiles.
        QTest::newRow("not JSON") << bytes("[{\"user\": \"kassa\"}") << ProfileList{};
        // The byte 0xFF cannot occur in UTF-8, so the text is invalid although its JSON structure
        // is complete.
        QTest::newRow("not UTF-8") << bytes("[{\"user\": \"ka\xff\"}]") << ProfileList{};
        QTest::newRow("empty array") << bytes("[]") << ProfileList{};
        QTest::newRow("logins, one with a password")
            << bytes("[{\"user\": \"kassa\"}, {\"user\": \"\\u043a\\u0430\\u0441\\u0441\\u0438\\u0440\", "
                     "\"password\": \" p w \"}]")
            << ProfileList{from_file("kassa"), from_file("кассир", " p w ")};
        // The login "a" is dropped because its password is not a string. "b" counts once, from its
        // first element, so it has no password although the second one brings "2". The unknown
        // "host" member does not spoil "c".
        QTest::newRow("elements that make no profile are skipped")
            << bytes("[1, \"kassa\", null, [], {}, {\"user\": 5}, {\"user\": \"\"}, {\"name\": \"x\"},"
                     " {\"user\": \"a\", \"password\": 7}, {\"user\": \"b\"}, {\"user\": \"b\", \"password\": \"2\"},"
                     " {\"user\": \"c\", \"host\": true}]")
            << ProfileList{from_file("b"), from_file("c")};
        QTest::newRow("a lone object is one profile")
            << bytes("{\"user\": \"kassa\", \"password\": \"p\"}") << ProfileList{from_file("kassa", "p")};
        QTest::newRow("a lone string is nothing") << bytes("\"kassa\"") << ProfileList{};
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(ProfileList, expected);
        if (!file.isNull())
            write_profiles_file(file);
        StdoutCapture out;
        QCOMPARE(load_profiles(), expected);
        // Loading stays silent on standard output for damaged content as well as for a missing
        // file.
        QCOMPARE(out.text(), QString());
    }

    // Nothing at the path may crash or block the start; the next save puts a file in its place.
    void hostile_file_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ProfileList>("expected");
        // Deep enough to exhaust the stack of a recursive copy or write, small enough to pass the size bound.
        const int deep = 150'000;
        // The profile is well formed apart from its depth, yet nothing of it is loaded: too much
        // nesting anywhere discards the whole file.
        QTest::newRow("arrays nested deep inside a profile")
            << Place::file << "[{\"user\": \"a\", \"password\": \"pa\", \"note\": " + nested("[", deep, "", ']') + "}]"
            << ProfileList{};
        // An element with a password but no login would normally be kept and written back on
        // saving. Here it must not be, and the sound profile "a" in front of it is lost with the
        // file.
        QTest::newRow("objects nested deep in an element kept for its password")
            << Place::file << "[{\"user\": \"a\"}, {\"password\": \"p\", \"note\": " + nested("{\"\": ", deep, "1", '}') + "}]"
            << ProfileList{};
        QTest::newRow("a lone deeply nested value") << Place::file << nested("[", deep, "", ']') << ProfileList{};
        // The outer array and the profile object are two levels themselves, so
        // MAX_PROFILES_FILE_DEPTH - 2 more reach the bound exactly. With a bound of 10 that would
        // be 8 brackets; the next row has one more and is refused.
        QTest::newRow("nesting at the bound is read")
            << Place::file << "[{\"user\": \"a\", \"note\": " + nested("[", MAX_PROFILES_FILE_DEPTH - 2, "1", ']') + "}]"
            << ProfileList{from_file("a")};
        QTest::newRow("nesting one past the bound")
            << Place::file << "[{\"user\": \"a\", \"note\": " + nested("[", MAX_PROFILES_FILE_DEPTH - 1, "1", ']') + "}]"
            << ProfileList{};
        // The size bound is inclusive: exactly that many bytes are read, one more is refused,
        // although the content is the same list followed by blanks.
        QTest::newRow("file at the size bound is read")
            << Place::file << padded_file(MAX_PROFILES_FILE_SIZE) << ProfileList{from_file("a")};
        QTest::newRow("file one byte past the size bound")
            << Place::file << padded_file(MAX_PROFILES_FILE_SIZE + 1) << ProfileList{};
        // Nobody writes to this pipe, so an ordinary blocking open for reading would wait forever.
        QTest::newRow("pipe") << Place::pipe << QByteArray() << ProfileList{};
        QTest::newRow("pipe holding a valid list") << Place::fed_pipe << bytes("[{\"user\": \"a\"}]") << ProfileList{};
        QTest::newRow("link to a pipe") << Place::link_to_pipe << QByteArray() << ProfileList{};
        // /dev/zero has no end, so reading until the end of the file would not return.
        QTest::newRow("link to an endless device") << Place::link_to_device << QByteArray() << ProfileList{};
        QTest::newRow("directory") << Place::directory << QByteArray() << ProfileList{};
    }
    void hostile_file()
    {
        QFETCH(Place, place);
        QFETCH(QByteArray, content);
        QFETCH(ProfileList, expected);
        const QByteArray path = QFile::encodeName(PROFILES_FILE);
        switch (place) {
        case Place::file:
            write_profiles_file(content);
            break;
        case Place::pipe:
            QCOMPARE(mkfifo(path.constData(), 0600), 0);
            break;
        case Place::fed_pipe:
            // Held open for writing with the list waiting in it, so a read would get the list.
            QCOMPARE(mkfifo(path.constData(), 0600), 0);
            // On Linux, opening a pipe for both reading and writing does not wait for another
            // side, while opening it for writing alone would block until a reader came.
            feeder_ = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(feeder_ >= 0);
            // The short list fits into the pipe's buffer, so the write finishes although nobody
            // reads.
            QCOMPARE(::write(feeder_, content.constData(), static_cast<std::size_t>(content.size())), content.size());
            break;
        case Place::link_to_pipe:
            // The pipe stands at its own path and the profiles path is a link to it, so looking at
            // the link alone would not reveal what is behind it.
            QCOMPARE(mkfifo(QFile::encodeName(pipe_path()).constData(), 0600), 0);
            QVERIFY(QFile::link(pipe_path(), PROFILES_FILE));
            break;
        case Place::link_to_device:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), PROFILES_FILE));
            break;
        case Place::directory:
            block_profiles_file();
            break;
        }
        StdoutCapture out;
        const ProfileList loaded = load_profiles();
        QCOMPARE(out.text(), QString());  // gives standard output back before any failure is written
        QCOMPARE(loaded, expected);

        // Written back, nothing of the damage remains; a directory is the one place a file cannot take.
        ProfileList profiles = expected;
        profiles.push_back(typed("new"));
        StdoutCapture save_out;
        save_profiles(profiles);
        // A directory cannot be replaced by a file: the save reports one failure and leaves the
        // directory standing.
        if (place == Place::directory) {
            QCOMPARE(save_out.lines_starting(SAVE_FAILURE).size(), 1);
            QVERIFY(QFileInfo(PROFILES_FILE).isDir());
            return;
        }
        QVERIFY(save_out.lines_starting(SAVE_FAILURE).isEmpty());
        const QFileInfo written(PROFILES_FILE);
        // isFile() follows links, so the second condition is needed to show that the save replaced
        // the link itself and did not write through it.
        QVERIFY(written.isFile() && !written.isSymLink());
        // The device a link pointed to must outlive the save.
        QVERIFY(QFileInfo(QStringLiteral("/dev/zero")).exists());
        // A listed profile is written from its own fields, so the extra member disappears even in
        // the row whose nesting was accepted.
        QVERIFY(!profiles_file_bytes().contains("note"));
        // "new" was typed, but after a reload it comes from the file, so the expected origin has
        // to change before the lists are compared.
        profiles.back().origin = ConnectionProfile::PasswordOrigin::file;
        QCOMPARE(load_profiles(), profiles);
    }

    // Load, add a profile, save, then load and save again: the second save changes nothing.
    void rewrite_of_an_odd_file_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray only_new = "[\n  {\n    \"user\": \"new\"\n  }\n]";
        QTest::newRow("damaged file is replaced") << bytes("{\"user\": ") << only_new;
        QTest::newRow("odd elements without a password are dropped")
            << bytes("[1, {\"user\": 5}, {\"name\": \"x\"}, {\"user\": \"\"}]") << only_new;
        // The first "a" becomes a profile and its password "pa" goes to the store. The four other
        // elements cannot be listed, for want of a usable login or password or as a repetition,
        // but each has a "password" member, so they follow the profiles in their old order with
        // all their members.
        QTest::newRow("odd elements with a password are kept as they were, after the profiles")
            << bytes("[{\"password\": \"p1\"}, {\"user\": \"a\", \"password\": \"pa\"},"
                     " {\"user\": \"a\", \"password\": \"second\", \"note\": [1, {}]}, {\"user\": 7, \"password\": \"p7\"},"
                     " {\"user\": \"кассир\", \"password\": 12}]")
            << QByteArray("[\n  {\n    \"user\": \"a\"\n  },\n  {\n    \"user\": \"new\"\n  },\n"
                          "  {\n    \"password\": \"p1\"\n  },\n"
                          "  {\n    \"user\": \"a\",\n    \"password\": \"second\",\n    \"note\": [\n      1,\n      {}\n    ]\n  },\n"
                          "  {\n    \"user\": 7,\n    \"password\": \"p7\"\n  },\n"
                          "  {\n    \"user\": \"кассир\",\n    \"password\": 12\n  }\n]");
        QTest::newRow("a lone object's password moves to the store")
            << bytes("{\"user\": \"a\", \"password\": \"pa\"}")
            << bytes("[\n  {\n    \"user\": \"a\"\n  },\n  {\n    \"user\": \"new\"\n  }\n]");
    }
    void rewrite_of_an_odd_file()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        write_profiles_file(file);
        StdoutCapture out;
        ProfileList profiles = load_profiles();
        // The first save has to handle a new profile together with the leftovers of the file; the
        // second one gets just what the first wrote.
        profiles.push_back(typed("new", "pn"));
        save_profiles(profiles);
        const QByteArray first_save = profiles_file_bytes();
        save_profiles(load_profiles());
        // Standard output is given back before any check, so a failing one is seen.
        const QStringList failures = out.lines_starting(SAVE_FAILURE);
        QCOMPARE(first_save, expected);
        QCOMPARE(profiles_file_bytes(), expected);
        QVERIFY(failures.isEmpty());
        // The list still holds the passwords of the first load. For the repeated login "a" that is
        // "pa": the second save must neither erase it nor replace it with "second" from the kept
        // element.
        for (const auto& profile : profiles)
            QCOMPARE(read_password(profile.user).password, profile.password);
    }

    void file_password_moves_to_store()
    {
        // The outdated entry shows which side wins: saving must overwrite it with the password
        // from the file.
        QVERIFY(!write_password("kassa", "stale"));
        write_profiles_file("[{\"user\": \"kassa\", \"password\": \"секрет \"}, {\"user\": \"кассир\"}]");
        save_profiles(load_profiles());
        QCOMPARE(profiles_file_bytes(), bytes("[\n  {\n    \"user\": \"kassa\"\n  },\n  {\n    \"user\": \"кассир\"\n  }\n]"));
        QCOMPARE(read_password("kassa").password, std::optional<QString>("секрет "));
        QCOMPARE(read_password("кассир").password, std::nullopt);
        // Both profiles load without a password although the store has one for "kassa", so loading
        // reads the file alone and leaves the store to stored_password().
        QCOMPARE(load_profiles(), (ProfileList{from_file("kassa"), from_file("кассир")}));
    }

    void unwritable_file_is_reported()
    {
        block_profiles_file();
        // A directory at the path loads as an empty list, like a missing file.
        QCOMPARE(load_profiles(), ProfileList{});
        StdoutCapture out;
        save_profiles({typed("kassa", "secret")});
        const QStringList lines = out.lines_starting(SAVE_FAILURE);
        QCOMPARE(lines.size(), 1);
        // The line must say more than the fixed beginning, that is, give a reason.
        QVERIFY(lines[0].size() > SAVE_FAILURE.size());
        QVERIFY(QFileInfo(PROFILES_FILE).isDir());
        // The store step is independent of the file.
        QCOMPARE(read_password("kassa").password, std::optional<QString>("secret"));
    }

    // A store that answers: its entry, or the empty password for a missing one, nothing reported.
    void stored_password_data()
    {
        QTest::addColumn<QString>("stored");  // null: no entry
        QTest::newRow("entry") << " пароль ";
        QTest::newRow("no entry") << QString();
    }
    void stored_password()
    {
        QFETCH(QString, stored);
        if (!stored.isNull())
            QCOMPARE(write_password("kassa", stored), std::nullopt);
        StdoutCapture out;
        // The leading :: is needed because the test function of the same name hides the free
        // function inside the class.
        const QString found = ::stored_password("kassa");
        QCOMPARE(out.text(), QString());  // gives standard output back before the next check
        // QCOMPARE takes a null and an empty QString as equal, so this checks the text and not
        // which of the two is returned.
        QCOMPARE(found, stored.isNull() ? QString() : stored);
    }

    void store_round_trip_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "kassa" << "secret";
        QTest::newRow("non-ASCII with blanks") << "кассир" << " пароль с пробелами ";
        // Stored as an entry of its own: reading must give an empty string, not nullopt, which
        // would mean no entry.
        QTest::newRow("empty password") << "empty" << "";
        // Both characters take a surrogate pair in QString, so a conversion that handled each half
        // alone would damage them.
        QTest::newRow("outside the BMP") << "🎭" << "🎟";
    }
    void store_round_trip()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        // Relies on init() having removed the entry. The password and the error are separate, so a
        // missing entry can be told from a store that failed.
        const auto missing = read_password(login);
        QCOMPARE(missing.password, std::nullopt);
        QCOMPARE(missing.error, std::nullopt);  // no entry is no failure
        QCOMPARE(write_password(login, "first"), std::nullopt);
        // The second write must replace the entry; if it added another or kept the old one, the
        // read below could give "first".
        QCOMPARE(write_password(login, password), std::nullopt);
        QCOMPARE(read_password(login).password, std::optional<QString>(password));
        // The lookup must match the whole login: a longer one that ends in it, such as
        // "kassakassa" for "kassa", has no entry.
        QCOMPARE(read_password("kassa" + login).password, std::nullopt);
        QCOMPARE(remove_password(login), std::nullopt);
        QCOMPARE(read_password(login).password, std::nullopt);
        QCOMPARE(remove_password(login), std::nullopt);  // nothing left to remove is no failure
    }

private:
    int feeder_ = -1;  // the writing end held open on a fed pipe
};

// As the class is defined in a .cpp file, its meta-object code is included after it.
QTEST_MAIN(ProfilesTest)
#include "test_profiles.moc"
