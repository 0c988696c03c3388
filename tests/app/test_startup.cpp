// The exit statuses of the start-up stages, with the dialogs driven as a user would.
#include "app/db_connect_dialog.h"
#include "app/login_dialog.h"
#include "app/startup.h"
#include "db/password_hash.h"
#include "presentation/message_box.h"
#include "tests/accounts/accounts_fixture.h"
#include "tests/app/profiles_fixture.h"
#include "tests/support/test_database.h"
#include "workspace/main_window.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

using namespace profiles_fixture;

namespace {

// Both are read during static initialisation, before main, so the environment must be set before
// the program starts.
const QString USER = TestDatabase::env("THEATRE_TEST_OFFICE_USER");
const QString PASS = TestDatabase::env("THEATRE_TEST_OFFICE_PASS");

// Returns the first visible top-level window of the given class. Null means that its stage has not
// come yet or is already over; steps then do nothing and are tried again at the next tick.
template <typename Kind>
Kind* visible_window()
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Kind*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

enum class Closing { cancel_button, escape_key, close_control };

// Closes a dialog without accepting it, the way the user chose.
void close_dialog(QDialog* dialog, Closing closing)
{
    switch (closing) {
    case Closing::cancel_button:
        // The sign-in's standard Cancel, or the connection dialog's own "Отмена".
        if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
            // The break leaves the switch, so the search by button text runs only for a dialog
            // without a button box.
            box->button(QDialogButtonBox::Cancel)->click();
            break;
        }
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "Отмена")
                button->click();
        break;
    case Closing::escape_key: QTest::keyClick(dialog, Qt::Key_Escape); break;
    // For a visible dialog Qt turns a close into reject(), as it does for Escape.
    case Closing::close_control: dialog->close(); break;
    }
}

}  // namespace

// QTest stores data columns as meta-types, so addColumn and QFETCH need this; the macro has to
// stand at global scope.
Q_DECLARE_METATYPE(Closing)

class StartupTest : public QObject {
    Q_OBJECT
    TestDatabase db_;
    // run_stages returns only when the stages are over, so the test acts from this timer, inside
    // the event loops that the stages run.
    QTimer poll_;
    std::function<void()> step_;  // what the user does next, tried every few milliseconds

    // Runs the stages with the given step as the user and returns their exit status. The step is
    // set before the timer starts, because calling an empty std::function throws. The timer stops
    // before returning, because step_ keeps lambdas that refer to the caller's local variables.
    // Without a base_config the test database's settings are used.
    int run(const std::function<void()>& step, const std::function<ConnectionConfig()>& base_config = {})
    {
        step_ = step;
        poll_.start();
        const int status = run_stages(base_config ? base_config : [this] { return db_.base_config(); });
        poll_.stop();
        return status;
    }

    // A failed QCOMPARE returns from this helper only, so the caller goes on; checking the size
    // first keeps the [0] below valid.
    void expect_critical_box(const QString& text)
    {
        QCOMPARE(MessageBox::shown().size(), std::size_t{1});
        const auto& box = MessageBox::shown()[0];
        QCOMPARE(box.kind, MessageBox::Kind::critical);
        QCOMPARE(box.title, "Ошибка");
        QCOMPARE(box.text, text);
        QCOMPARE(box.parent, nullptr);
    }

private slots:
    void initTestCase()
    {
        MessageBox::intercept();
        poll_.setInterval(10);
        // Connected once: step_ is looked up at each timeout, so every run can replace it.
        connect(&poll_, &QTimer::timeout, this, [this] { step_(); });
    }
    void init()
    {
        MessageBox::clear_shown();
        // With the office login and its password in the file, a step can click connect without
        // typing anything.
        write_profiles_file(QStringLiteral("[{\"user\": \"%1\", \"password\": \"%2\"}]").arg(USER, PASS).toUtf8());
    }
    void cleanupTestCase()
    {
        remove_profiles_file();
        forget_logins({USER});
    }

    void connection_dialog_not_accepted_data()
    {
        QTest::addColumn<Closing>("closing");
        QTest::newRow("Отмена") << Closing::cancel_button;
        QTest::newRow("Escape") << Closing::escape_key;
        QTest::newRow("close control") << Closing::close_control;
    }
    void connection_dialog_not_accepted()
    {
        QFETCH(Closing, closing);
        const int status = run([closing] {
            if (auto* dialog = visible_window<DBConnectDialog>())
                close_dialog(dialog, closing);
        });
        // Giving up is an ordinary exit: status 0 and no box, unlike the failures below, which
        // give 1 and a critical box.
        QCOMPARE(status, 0);
        QVERIFY(MessageBox::shown().empty());
    }

    void unusable_base_settings()
    {
        QProcessEnvironment environment;
        environment.insert("DB_PORT", "54x");
        QString message;
        // The expected text is taken from the same function that run_stages will call, so its
        // wording is not repeated here. If nothing were thrown, message would stay empty and the
        // check below would fail.
        try {
            config_from_environment(environment);
        } catch (const ConfigError& error) {
            message = error.message();
        }
        QVERIFY(!message.isEmpty());
        bool dialog_shown = false;
        const int status = run(
            [&] {
                // A dialog shown by mistake is rejected at once, so the test fails on dialog_shown
                // instead of waiting forever.
                if (auto* dialog = visible_window<DBConnectDialog>()) {
                    dialog_shown = true;
                    dialog->reject();
                }
            },
            [&] { return config_from_environment(environment); });
        QCOMPARE(status, 1);
        QVERIFY(!dialog_shown);
        expect_critical_box(message);
    }

    void working_session_fails()
    {
        const int status = run([this] {
            if (auto* dialog = visible_window<DBConnectDialog>()) {
                // The click returns only after the dialog's own connection attempt, and run_stages
                // cannot go on until this step ends. The limit therefore falls exactly between the
                // successful test connection and the working session.
                dialog->btn_connect->click();
                QCOMPARE(dialog->result(), int(QDialog::Accepted));
                // From now on the server takes no connection of the office login to this database.
                // (DDL takes no parameters; the name is the fixture's own.)
                db_.admin().execute(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT 0").arg(db_.name()));
            }
        });
        // The database is shared by the tests, so the limit is lifted (-1 means none) before any
        // check that could return early.
        db_.admin().execute(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT -1").arg(db_.name()));
        QCOMPARE(status, 1);
        // The server's reason follows on a line of its own.
        expect_critical_box(QStringLiteral("Не удалось подключиться к базе данных.\n"
                                           "connection to server at \"%1\", port %2 failed: FATAL:  "
                                           "too many connections for database \"%3\"")
                                .arg(TestDatabase::env("THEATRE_TEST_PGHOST"), TestDatabase::env("THEATRE_TEST_PGPORT"),
                                     db_.name()));
    }

    void sign_in_not_accepted_data() { connection_dialog_not_accepted_data(); }
    void sign_in_not_accepted()
    {
        QFETCH(Closing, closing);
        std::int64_t sessions = 0;
        int polls = 0;
        const int status = run([&] {
            if (auto* dialog = visible_window<DBConnectDialog>()) {
                dialog->btn_connect->click();
            } else if (auto* login = visible_window<LoginDialog>()) {
                // The test connection may take a moment to leave the server's list.
                sessions = std::get<std::int64_t>(
                    db_.admin()
                        .execute(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1"
                                                " AND usename = $2"),
                                 {db_.name(), USER})
                        .at(0)
                        .at(0));
                // With counts of 3, 3 and 2 the dialog is closed at the third tick. If 2 never
                // comes, it is closed once polls passes 200, about two seconds at 10 ms a tick,
                // and the comparison below then fails with the last count instead of the test
                // hanging.
                if (sessions == 2 || ++polls > 200)
                    close_dialog(login, closing);
            }
        });
        QCOMPARE(status, 0);
        QCOMPARE(sessions, 2);  // the working session and the sign-in's own
        QVERIFY(MessageBox::shown().empty());
    }

    void signed_in_runs_the_main_window()
    {
        // The account stores a hash of "pw", the password typed below. Its middle name is empty,
        // and the expected title has no extra space in its place.
        insert_account(db_.admin(), Account{QStringLiteral("Кузнецова"), QStringLiteral("Ольга"), QStringLiteral(""),
                                            QStringLiteral("start@theatre.local"),
                                            QString::fromLatin1(hash_password(QStringLiteral("pw"))),
                                            QStringLiteral("cashier")});
        QString title;
        const int status = run([&title] {
            if (auto* dialog = visible_window<DBConnectDialog>()) {
                dialog->btn_connect->click();
            } else if (auto* login = visible_window<LoginDialog>()) {
                login->email_edit->setText(QStringLiteral("start@theatre.local"));
                login->pass_edit->setText(QStringLiteral("pw"));
                login->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            } else if (auto* window = visible_window<MainWindow>()) {
                // The title is copied while the window is visible, since it cannot be relied on
                // after run_stages returns.
                title = window->windowTitle();
                // 7 differs from the 0 and 1 of the other outcomes, so getting it back shows that
                // run_stages passes on the event loop's exit code.
                QApplication::exit(7);
            }
        });
        QCOMPARE(status, 7);
        QCOMPARE(title, "Театр — Кузнецова Ольга (Кассир)");
        QVERIFY(MessageBox::shown().empty());
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
