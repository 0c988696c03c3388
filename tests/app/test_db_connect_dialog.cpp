// The connection dialog's flows against the test cluster, the real profiles file and store.
#include "app/db_connect_dialog.h"
#include "presentation/message_box.h"
#include "tests/app/profiles_fixture.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_database.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace profiles_fixture;

namespace {

// These two must be a login and password the test server accepts. The login also needs a
// lower-case letter, because USER.toUpper() has to be a different login, and no quote or
// backslash, because it goes into JSON unescaped.
const QString USER = TestDatabase::env("THEATRE_TEST_OFFICE_USER");
const QString PASS = TestDatabase::env("THEATRE_TEST_OFFICE_PASS");
const QString GHOST = QStringLiteral("ghost");  // a login the server does not know

// Gives the exact bytes a saved list without passwords has: objects indented by two blanks,
// members by four, no newline at the end. Tests use it both to write the starting file and to
// compare the result byte for byte.
QByteArray file_of(const QStringList& logins)
{
    QStringList elements;
    for (const auto& login : logins)
        elements << QStringLiteral("  {\n    \"user\": \"%1\"\n  }").arg(login);
    // The empty list is a case of its own, since joining no elements would give a blank line
    // between the brackets instead of "[]".
    return logins.isEmpty() ? QByteArray("[]") : ("[\n" + elements.join(QStringLiteral(",\n")) + "\n]").toUtf8();
}

// The texts come in row order and with the person sign in front, so one comparison covers the
// number of rows, their order and their look.
QStringList items(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Finds a button by its exact caption, emoji included, and gives nullptr when none matches. The
// callers use the result unchecked, so a caption changed in the dialog has to be changed in these
// tests too.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (auto* candidate : dialog->findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// The two ways of accepting a saved profile; accept_selected_data() repeats its rows for each of
// them.
enum class Trigger { button, double_click };

// libpq's reason in a "DB connect error: " line of standard output.
QString reason_of(const QString& line) { return line.section(QStringLiteral(": "), 1); }

}  // namespace

// Needed for Trigger to be the type of a test data column. The macro specializes a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Trigger)

class DBConnectDialogTest : public QObject {
    Q_OBJECT
    TestDatabase db_;
    // Logins whose store entries are dropped before each run and at the end. The upper-case form
    // is listed because one row of connect_new() tries it as a login of its own.
    const QStringList logins_ = {USER, GHOST, USER.toUpper()};

    // Checks the one box shown since init(), with the dialog as its parent.
    void expect_box(const DBConnectDialog& dialog, MessageBox::Kind kind, const QString& title, const QString& text)
    {
        // The count comes first because a failed QCOMPARE returns, which keeps the next line from
        // indexing an empty list. It returns from this helper alone: the calling test function
        // goes on with its next statement.
        QCOMPARE(MessageBox::shown().size(), std::size_t{1});
        const auto& box = MessageBox::shown()[0];
        QCOMPARE(box.kind, kind);
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(box.parent, &dialog);
    }

private slots:
    // Has to come before the first dialog is used: the tests open boxes from inside click(), and a
    // real modal box would hold the run there until somebody answered it.
    void initTestCase() { MessageBox::intercept(); }
    void init()
    {
        // QtTest calls init() before every data row, not just once for a test function, so each
        // row starts without recorded boxes, profiles file or stored passwords.
        MessageBox::clear_shown();
        remove_profiles_file();
        forget_logins(logins_);
    }
    void cleanupTestCase()
    {
        // init() clears up before a row, not after it, so what the last row leaves behind has to
        // be removed here.
        remove_profiles_file();
        forget_logins(logins_);
    }

    void construction_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        // A default QByteArray is null, which construction() takes as "write no file"; an empty
        // but non-null one would create an empty file.
        QTest::newRow("no file") << QByteArray() << QStringList{};
        QTest::newRow("damaged file") << QByteArray("[{") << QStringList{};
        // The Cyrillic login sorts after "a", so a dialog that sorted its list would fail this
        // row.
        QTest::newRow("profiles in file order") << file_of({"кассир", "a"}) << QStringList{"👤  кассир", "👤  a"};
    }
    void construction()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        if (!file.isNull())
            write_profiles_file(file);
        DBConnectDialog dialog(db_.base_config());
        QCOMPARE(items(dialog.list_widget), expected);
        // A filled list starts with its first row current, and so with the connect button enabled;
        // an empty list has current row -1 and a disabled button.
        QCOMPARE(dialog.list_widget->currentRow(), expected.isEmpty() ? -1 : 0);
        QCOMPARE(dialog.btn_connect->isEnabled(), !expected.isEmpty());
        QVERIFY(dialog.user_edit->text().isEmpty());
        QVERIFY(dialog.pass_edit->text().isEmpty());
        // There is no configuration to hand out until a connection has succeeded, even though a
        // profile is already selected.
        QCOMPARE(dialog.selected_config(), std::nullopt);
    }

    void connect_button_follows_current_row()
    {
        write_profiles_file(file_of({"a", "b"}));
        DBConnectDialog dialog(db_.base_config());
        // The constructor has made row 0 current, so clearing the selection is a real change that
        // the button has to follow; choosing row 1 then checks the way back.
        dialog.list_widget->setCurrentRow(-1);
        QVERIFY(!dialog.btn_connect->isEnabled());
        dialog.list_widget->setCurrentRow(1);
        QVERIFY(dialog.btn_connect->isEnabled());
    }

    void accept_selected_data()
    {
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<QString>("file_password");   // null: no "password" member
        QTest::addColumn<QString>("store_password");  // null: no entry
        QTest::addColumn<bool>("accepted");
        for (const auto trigger : {Trigger::button, Trigger::double_click}) {
            // The trigger becomes part of the row name, as in "button, outdated password", which
            // keeps the names of the two rounds apart.
            const char* how = trigger == Trigger::button ? "button" : "double-click";
            QTest::addRow("%s, password from the file", how) << trigger << PASS << QString() << true;
            // The store holds a password the server refuses, so this row passes just when the one
            // from the file is used first.
            QTest::addRow("%s, file password before the store", how) << trigger << PASS << "stale" << true;
            QTest::addRow("%s, password from the store", how) << trigger << QString() << PASS << true;
            // Without a password the dialog still tries to connect: the rejected branch of the
            // test expects one connection error here too, not a separate message about a missing
            // password.
            QTest::addRow("%s, no password anywhere", how) << trigger << QString() << QString() << false;
            QTest::addRow("%s, outdated password", how) << trigger << "stale" << QString() << false;
        }
    }
    void accept_selected()
    {
        QFETCH(Trigger, trigger);
        QFETCH(QString, file_password);
        QFETCH(QString, store_password);
        QFETCH(bool, accepted);
        // A null password yields an empty fragment, so the element has no "password" member at
        // all. An empty, non-null one would yield a member with an empty string.
        const QString password_member =
            file_password.isNull() ? QString() : QStringLiteral(", \"password\": \"%1\"").arg(file_password);
        // The ghost login takes row 0, which the dialog preselects, so success proves that the
        // profile in row 1 was used. Passing all three values to one arg() call replaces the
        // markers in a single pass, so a percent sign inside a value is not taken for a marker.
        write_profiles_file(QStringLiteral("[{\"user\": \"%1\"}, {\"user\": \"%2\"%3}]").arg(GHOST, USER, password_member).toUtf8());
        // write_password() returns an optional error, so nullopt means the entry was written.
        if (!store_password.isNull())
            QCOMPARE(write_password(USER, store_password), std::nullopt);

        DBConnectDialog dialog(db_.base_config());
        dialog.show();
        // The list must be laid out on screen before visualItemRect() can give a usable place to
        // click. Being shown also gives the later isVisible() check its meaning.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        StdoutCapture out;
        if (trigger == Trigger::button) {
            dialog.list_widget->setCurrentRow(1);
            dialog.btn_connect->click();
        } else {
            // The rectangle is in viewport coordinates, which is why the mouse events go to the
            // viewport and not to the list itself.
            const QRect rect = dialog.list_widget->visualItemRect(dialog.list_widget->item(1));
            // What a real double-click delivers: press, release, double-click, release.
            QTest::mouseClick(dialog.list_widget->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(dialog.list_widget->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseRelease(dialog.list_widget->viewport(), Qt::LeftButton, {}, rect.center());
        }
        // The captured lines are fetched before any check, because that gives standard output back
        // and a failing check can then be read.
        const QStringList connect_errors = out.lines_starting(QStringLiteral("DB connect error: "));
        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.selected_config(), std::optional(with_login(db_.base_config(), USER, PASS)));
            QVERIFY(MessageBox::shown().empty());
            QVERIFY(connect_errors.isEmpty());
        } else {
            // Rejected is also what result() gives for a dialog that has not finished, so the
            // visibility check is what shows that the dialog stayed open for another try.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.selected_config(), std::nullopt);
            // One attempt prints one line. The same reason must then close the text of the box, so
            // it is taken from the output and not written down here.
            QCOMPARE(connect_errors.size(), 1);
            expect_box(dialog, MessageBox::Kind::critical, "Ошибка подключения",
                       QStringLiteral("Не удалось подключиться с логином «%1».\n"
                                      "Возможно, данные устарели — удалите профиль и добавьте заново.\n")
                               .arg(USER)
                           + reason_of(connect_errors[0]));
        }
    }

    void connect_new_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        // The column is an int and not a MessageBox::Kind so that it has room for -1, the value
        // for "no box".
        QTest::addColumn<int>("kind");  // -1: no box, the dialog is accepted
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The row that must be current after the click. The dialog starts at 0, so a 1 means that
        // the click moved the selection.
        QTest::addColumn<int>("current_row");
        const int warning = int(MessageBox::Kind::warning), information = int(MessageBox::Kind::information),
                  critical = int(MessageBox::Kind::critical);
        // Just the fixed part of the text: libpq's reason is known after the attempt, and
        // connect_new() appends it then.
        const QString failed = QStringLiteral("Не удалось подключиться.\nПроверьте логин и пароль.");
        const QString already = QStringLiteral("Профиль с логином «%1» уже сохранён.\nВыберите его из списка.").arg(USER);
        const QStringList saved = {GHOST, USER};
        // The password is right in both rows without a login, so the warning can come from nothing
        // but the login. A login of blanks and a tab counts as empty.
        QTest::newRow("empty login") << saved << "" << PASS << warning << "Ввод" << "Введите логин." << 0;
        QTest::newRow("blank login") << saved << "  \t" << PASS << warning << "Ввод" << "Введите логин." << 0;
        // The wrong password would bring a connection error if it were tried. The information box
        // shows that the list is searched first, and row 1 becomes current to point at the saved
        // profile.
        QTest::newRow("already saved") << saved << USER << "wrong" << information << "Уже есть" << already << 1;
        QTest::newRow("already saved, blanks around") << saved << " " + USER + "  " << "wrong" << information
                                                      << "Уже есть" << already << 1;
        // USER itself is in the list, so a comparison that ignored case would answer "already
        // saved". The critical box shows that the upper-case login went to the server, which
        // refused it.
        QTest::newRow("letter case makes a new login") << saved << USER.toUpper() << PASS << critical
                                                       << "Ошибка подключения" << failed << 0;
        // From here on USER is not in the saved list; otherwise the check for a saved login would
        // answer before the password mattered.
        QTest::newRow("wrong password") << QStringList{GHOST} << USER << "wrong" << critical << "Ошибка подключения"
                                        << failed << 0;
        // The login loses the blanks around it but the password does not: the right password with
        // one blank added is refused.
        QTest::newRow("password taken as typed") << QStringList{GHOST} << USER << PASS + " " << critical
                                                 << "Ошибка подключения" << failed << 0;
        // Unlike an empty login, an empty password gets no input warning; it goes to the server
        // and is refused there.
        QTest::newRow("empty password is tried") << QStringList{GHOST} << USER << "" << critical
                                                 << "Ошибка подключения" << failed << 0;
        // The new profile goes to the end of the list and becomes current: after the ghost login
        // that is row 1, and in the empty list of the next row it is row 0.
        QTest::newRow("new login, blanks around") << QStringList{GHOST} << "  " + USER + " " << PASS << -1 << ""
                                                  << "" << 1;
        QTest::newRow("first profile") << QStringList{} << USER << PASS << -1 << "" << "" << 0;
    }
    void connect_new()
    {
        QFETCH(QStringList, saved);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, current_row);
        write_profiles_file(file_of(saved));
        DBConnectDialog dialog(db_.base_config());
        dialog.show();
        dialog.user_edit->setText(login);
        dialog.pass_edit->setText(password);
        StdoutCapture out;
        // click() returns after the connected slot has run, so the attempt, the save and any box
        // are over when the checks begin.
        button(&dialog, "🔌 Подключиться с новым аккаунтом")->click();
        QVERIFY(out.lines_starting(SAVE_FAILURE).isEmpty());
        const QStringList connect_errors = out.lines_starting(QStringLiteral("DB connect error: "));
        QCOMPARE(dialog.list_widget->currentRow(), current_row);
        if (kind == int(MessageBox::Kind::critical)) {
            // libpq's reason follows the fixed text on a line of its own.
            QCOMPARE(connect_errors.size(), 1);
            QVERIFY(!reason_of(connect_errors[0]).isEmpty());
            text += QLatin1Char('\n') + reason_of(connect_errors[0]);
        }
        // Whatever the box, a failed try must leave no trace: the file keeps its bytes, the list
        // its length, and the store gets no password for the login.
        if (kind >= 0) {
            expect_box(dialog, MessageBox::Kind(kind), title, text);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(dialog.selected_config(), std::nullopt);
            QCOMPARE(profiles_file_bytes(), file_of(saved));
            QCOMPARE(items(dialog.list_widget).size(), saved.size());
            // Looked up without the blanks, as that is the form a profile is saved under. An empty
            // login has no entry to look for.
            if (!login.trimmed().isEmpty())
                QCOMPARE(read_password(login.trimmed()).password, std::nullopt);
            return;
        }
        QVERIFY(MessageBox::shown().empty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_config(), std::optional(with_login(db_.base_config(), USER, PASS)));
        // The stream operator appends USER to the fetched list, which is the order the file must
        // have. The expected bytes hold no password; that is looked for in the store below.
        QCOMPARE(profiles_file_bytes(), file_of(saved << USER));
        QCOMPARE(items(dialog.list_widget).last(), "👤  " + USER);
        QCOMPARE(read_password(USER).password, std::optional(PASS));
    }

    // The edge case of a damaged file and of a save that fails: the run goes on with the login.
    void connect_new_with_unusable_file_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("damaged file is replaced") << false;
        QTest::newRow("save fails") << true;
    }
    void connect_new_with_unusable_file()
    {
        QFETCH(bool, blocked);
        // Blocking puts a directory at the file's path, so nothing can be saved there. The other
        // row leaves broken JSON, which loads as an empty list and can be overwritten.
        if (blocked)
            block_profiles_file();
        else
            write_profiles_file("{\"user\": [");
        DBConnectDialog dialog(db_.base_config());
        dialog.user_edit->setText(USER);
        dialog.pass_edit->setText(PASS);
        StdoutCapture out;
        button(&dialog, "🔌 Подключиться с новым аккаунтом")->click();
        // The failed save is reported once on standard output, yet the checks below want the
        // dialog accepted and the new profile in the list in both rows.
        QCOMPARE(out.lines_starting(SAVE_FAILURE).size(), blocked ? 1 : 0);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_config(), std::optional(with_login(db_.base_config(), USER, PASS)));
        QCOMPARE(items(dialog.list_widget), QStringList{"👤  " + USER});
        // For a path that is a directory profiles_file_bytes() gives a marker text instead of
        // contents.
        QCOMPARE(profiles_file_bytes(), blocked ? QByteArray("<no file>") : file_of({USER}));
    }

    void delete_selected_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("the only profile") << QStringList{USER} << 0 << int(QMessageBox::Yes) << QStringList{};
        // The deleted profile stands between two others, so the row also shows that both
        // neighbours stay and keep their order.
        QTest::newRow("a later profile") << QStringList{GHOST, USER, "a"} << 1 << int(QMessageBox::Yes)
                                         << QStringList{GHOST, "a"};
        QTest::newRow("answered No") << QStringList{GHOST, USER} << 1 << int(QMessageBox::No)
                                     << QStringList{GHOST, USER};
    }
    void delete_selected()
    {
        QFETCH(QStringList, saved);
        QFETCH(int, row);
        QFETCH(int, answer);
        QFETCH(QStringList, remaining);
        write_profiles_file(file_of(saved));
        // In each row the profile to delete is USER's, so its stored password has to go with the
        // profile, or stay when the answer is No.
        QCOMPARE(write_password(USER, PASS), std::nullopt);
        DBConnectDialog dialog(db_.base_config());
        dialog.list_widget->setCurrentRow(row);
        // The answer must be set before the click, because the question is asked and answered
        // inside it.
        MessageBox::set_next_answer(QMessageBox::StandardButton(answer));
        button(&dialog, "🗑️ Удалить")->click();
        expect_box(dialog, MessageBox::Kind::question, "Удаление профиля",
                   QStringLiteral("Удалить профиль «%1»?").arg(saved[row]));
        QStringList expected_items;
        for (const auto& login : remaining)
            expected_items << "👤  " + login;
        QCOMPARE(items(dialog.list_widget), expected_items);
        QCOMPARE(profiles_file_bytes(), file_of(remaining));
        QCOMPARE(read_password(USER).password, remaining.contains(USER) ? std::optional(PASS) : std::nullopt);
        const bool deleted = remaining.size() < saved.size();
        // After a deletion the first row becomes current, not a neighbour: deleting row 1 of three
        // gives 0. Answering No leaves row 1 current, and an emptied list has -1.
        QCOMPARE(dialog.list_widget->currentRow(), remaining.isEmpty() ? -1 : deleted ? 0 : row);
        QCOMPARE(dialog.btn_connect->isEnabled(), !remaining.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Deleting a login removes every element of it, also those the list skipped, so that no
    // password of it stays in the file and the login does not come back at the next start.
    void delete_removes_every_element_of_the_login_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("repeated login with a password")
            << QByteArray("[{\"user\": \"a\"}, {\"user\": \"b\"}, {\"user\": \"a\", \"password\": \"second\"}]")
            << file_of({"b"});
        // Of five elements three remain. Both of "a" go, even the one whose password is a number;
        // the second "b" and the element with the numeric user stay, each with its password,
        // although neither is in the list.
        QTest::newRow("elements of other logins stay")
            << QByteArray("[{\"user\": \"a\", \"password\": \"pa\"}, {\"user\": \"a\", \"password\": 12},"
                          " {\"user\": \"b\"}, {\"user\": \"b\", \"password\": \"pb\"}, {\"user\": 7, \"password\": \"p7\"}]")
            << QByteArray("[\n  {\n    \"user\": \"b\"\n  },\n  {\n    \"user\": \"b\",\n    \"password\": \"pb\"\n  },\n"
                          "  {\n    \"user\": 7,\n    \"password\": \"p7\"\n  }\n]");
    }
    void delete_removes_every_element_of_the_login()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        write_profiles_file(file);
        {
            // The inner block destroys this dialog before the file is checked and opened again, so
            // the second dialog stands for the next start and knows just what the file holds.
            DBConnectDialog dialog(db_.base_config());
            // A repeated login is listed once, at the place of its first usable element.
            QCOMPARE(items(dialog.list_widget), (QStringList{"👤  a", "👤  b"}));
            dialog.list_widget->setCurrentRow(0);
            MessageBox::set_next_answer(QMessageBox::Yes);
            button(&dialog, "🗑️ Удалить")->click();
        }
        QCOMPARE(profiles_file_bytes(), expected);
        DBConnectDialog next_run(db_.base_config());
        QCOMPARE(items(next_run.list_widget), QStringList{"👤  b"});
    }

    void delete_without_current_row_does_nothing()
    {
        write_profiles_file(file_of({GHOST}));
        DBConnectDialog dialog(db_.base_config());
        dialog.list_widget->setCurrentRow(-1);
        // With Yes waiting, a question asked by mistake would really delete the profile, and the
        // checks on list and file would notice it too.
        MessageBox::set_next_answer(QMessageBox::Yes);
        button(&dialog, "🗑️ Удалить")->click();
        QVERIFY(MessageBox::shown().empty());
        QCOMPARE(dialog.list_widget->count(), 1);
        QCOMPARE(profiles_file_bytes(), file_of({GHOST}));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its meta-object code has to be included
// below, after the class.
QTEST_MAIN(DBConnectDialogTest)
#include "test_db_connect_dialog.moc"
