// The exit statuses of the start-up stages, with the dialogs driven as a user would.
#include "app/db_connect_dialog.h"
#include "app/startup.h"
#include "presentation/message_box.h"
#include "tests/app/profiles_fixture.h"
#include "tests/support/test_database.h"
#include "workspace/placeholder_window.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <functional>

using namespace profiles_fixture;

namespace {

const QString USER = TestDatabase::env("THEATRE_TEST_OFFICE_USER");
const QString PASS = TestDatabase::env("THEATRE_TEST_OFFICE_PASS");

template <typename Kind>
Kind* visible_window()
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Kind*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

enum class Closing { cancel_button, escape_key, close_control };

}  // namespace

Q_DECLARE_METATYPE(Closing)

class StartupTest : public QObject {
    Q_OBJECT
    TestDatabase db_;
    QTimer poll_;
    std::function<void()> step_;  // what the user does next, tried every few milliseconds

    int run(const std::function<void()>& step, const std::function<ConnectionConfig()>& base_config = {})
    {
        step_ = step;
        poll_.start();
        const int status = run_stages(base_config ? base_config : [this] { return db_.base_config(); });
        poll_.stop();
        return status;
    }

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
        connect(&poll_, &QTimer::timeout, this, [this] { step_(); });
    }
    void init()
    {
        MessageBox::clear_shown();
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
            auto* dialog = visible_window<DBConnectDialog>();
            if (!dialog)
                return;
            switch (closing) {
            case Closing::cancel_button:
                for (auto* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == "Отмена")
                        button->click();
                break;
            case Closing::escape_key: QTest::keyClick(dialog, Qt::Key_Escape); break;
            case Closing::close_control: dialog->close(); break;
            }
        });
        QCOMPARE(status, 0);
        QVERIFY(MessageBox::shown().empty());
    }

    void unusable_base_settings()
    {
        QProcessEnvironment environment;
        environment.insert("DB_PORT", "54x");
        QString message;
        try {
            config_from_environment(environment);
        } catch (const ConfigError& error) {
            message = error.message();
        }
        QVERIFY(!message.isEmpty());
        bool dialog_shown = false;
        const int status = run(
            [&] {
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
                dialog->btn_connect->click();
                QCOMPARE(dialog->result(), int(QDialog::Accepted));
                // From now on the server takes no connection of the office login to this database.
                // (DDL takes no parameters; the name is the fixture's own.)
                db_.admin().execute(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT 0").arg(db_.name()));
            }
        });
        db_.admin().execute(QStringLiteral("ALTER DATABASE \"%1\" CONNECTION LIMIT -1").arg(db_.name()));
        QCOMPARE(status, 1);
        expect_critical_box("Не удалось подключиться к базе данных.");
    }

    void session_open_runs_the_event_loop()
    {
        QString title;
        const int status = run([&title] {
            if (auto* dialog = visible_window<DBConnectDialog>()) {
                dialog->btn_connect->click();
            } else if (auto* window = visible_window<PlaceholderWindow>()) {
                title = window->windowTitle();
                QApplication::exit(7);
            }
        });
        QCOMPARE(status, 7);
        QCOMPARE(title, "Театр");
        QVERIFY(MessageBox::shown().empty());
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
