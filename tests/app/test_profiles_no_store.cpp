// Run with a session bus address that leads nowhere: the credential store cannot be reached.
#include "app/db_connect_dialog.h"
#include "presentation/message_box.h"
#include "tests/app/profiles_fixture.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_database.h"

#include <QListWidget>
#include <QPushButton>

using namespace profiles_fixture;

// The profile functions and the connection dialog run here with a store that cannot answer, and
// each test checks how the failure surfaces: as a returned text, as a printed line starting with
// SAVE_FAILURE, or as a message box. Boxes are intercepted once for the whole run, while the
// profiles file and the list of shown boxes are reset before each test, so counts start from zero.
class ProfilesNoStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MessageBox::intercept(); }
    void init()
    {
        remove_profiles_file();
        MessageBox::clear_shown();
    }
    void cleanupTestCase() { remove_profiles_file(); }

    void store_calls_fail_with_a_text()
    {
        const auto read = read_password("kassa");
        QCOMPARE(read.password, std::nullopt);
        // The && checks presence before the dereference, so a missing error fails the check
        // instead of reading an empty value.
        QVERIFY(read.error && !read.error->isEmpty());
        const auto written = write_password("kassa", "secret");
        QVERIFY(written && !written->isEmpty());
        const auto removed = remove_password("kassa");
        QVERIFY(removed && !removed->isEmpty());
    }

    // A password from the file stays there; a typed one stays in memory only.
    void save_keeps_file_passwords_and_reports()
    {
        write_profiles_file("[{\"user\": \"a\", \"password\": \"pa\"}, {\"user\": \"c\"}]");
        ProfileList profiles = load_profiles();
        profiles.push_back(typed("b", "pb"));
        // Capturing starts after load_profiles, so the one line expected below belongs to
        // save_profiles.
        StdoutCapture out;
        save_profiles(profiles);
        const QStringList lines = out.lines_starting(SAVE_FAILURE);
        QCOMPARE(lines.size(), 1);
        // Longer than the bare prefix means that a reason follows it.
        QVERIFY(lines[0].size() > SAVE_FAILURE.size());
        const QByteArray expected = "[\n  {\n    \"user\": \"a\",\n    \"password\": \"pa\"\n  },\n"
                                    "  {\n    \"user\": \"c\"\n  },\n  {\n    \"user\": \"b\"\n  }\n]";
        // Comparing bytes fixes the order a, c, b and shows that "pb" was not written as a
        // fallback.
        QCOMPARE(profiles_file_bytes(), expected);
        QCOMPARE(load_profiles(), (ProfileList{from_file("a", "pa"), from_file("c"), from_file("b")}));
    }

    void reading_a_password_reports()
    {
        StdoutCapture out;
        QCOMPARE(stored_password("a"), QString());
        const QStringList lines = out.lines_starting(SAVE_FAILURE);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].size() > SAVE_FAILURE.size());
    }

    // The store is asked only for a profile whose password the file does not carry; its
    // failure is reported, and the empty password is tried as for a missing entry.
    void choosing_a_profile_data()
    {
        QTest::addColumn<bool>("file_password");
        QTest::newRow("password from the store") << false;
        QTest::newRow("password from the file") << true;
    }
    void choosing_a_profile()
    {
        QFETCH(bool, file_password);
        TestDatabase db;
        const QString user = TestDatabase::env("THEATRE_TEST_OFFICE_USER");
        const QString pass = TestDatabase::env("THEATRE_TEST_OFFICE_PASS");
        const QString member = file_password ? QStringLiteral(", \"password\": \"%1\"").arg(pass) : QString();
        // Both values go into the JSON unescaped, so the test login and password must not contain
        // quotes or backslashes.
        write_profiles_file(QStringLiteral("[{\"user\": \"%1\"%2}]").arg(user, member).toUtf8());
        DBConnectDialog dialog(db.base_config());
        StdoutCapture out;
        dialog.btn_connect->click();
        QCOMPARE(out.lines_starting(SAVE_FAILURE).size(), file_password ? 0 : 1);
        // Rejected is also a dialog's initial result, so this row shows only that the click did
        // not accept it.
        QCOMPARE(dialog.result(), int(file_password ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(MessageBox::shown().size(), std::size_t(file_password ? 0 : 1));
    }

    void forgetting_a_password_reports()
    {
        StdoutCapture out;
        forget_password("a");
        QCOMPARE(out.lines_starting(SAVE_FAILURE).size(), 1);
    }
};

QTEST_MAIN(ProfilesNoStoreTest)
#include "test_profiles_no_store.moc"
