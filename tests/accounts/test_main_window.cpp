// The main window's name, role and tab rule for the signed-in account.
#include "presentation/message_box.h"
#include "tests/support/test_database.h"
#include "workspace/main_window.h"

#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// Lets a test data column carry a SignedInUser; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(SignedInUser)

namespace {

const QString TICKETS = QStringLiteral("🎫 Билеты");
const QString SALES = QStringLiteral("💳 Продажи");
const QString USERS = QStringLiteral("👤 Пользователи");
const QString REPORTS = QStringLiteral("📊 Отчёты");

// Reads the captions from left to right, so comparing the list checks the number and order of the
// tabs as well as their texts.
QStringList tab_texts(const QTabWidget* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

SignedInUser user(const QString& role, const std::optional<QString>& mid_name = QStringLiteral("Викторовна"))
{
    return SignedInUser{.user_id = 1,
                        .last_name = QStringLiteral("Смирнова"),
                        .name = QStringLiteral("Елена"),
                        .mid_name = mid_name,
                        .role = role,
                        .is_active = true};
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The single office_ session opened here serves every row of title_status_and_tabs().
    void initTestCase()
    {
        MessageBox::intercept();
        db_ = std::make_unique<TestDatabase>();
        QVERIFY(office_.connect(db_->office_config()));
    }

    // Runs before each data row, so a box left by one row cannot fail the next row's check that
    // none was shown.
    void init() { MessageBox::clear_shown(); }

    void title_status_and_tabs_data()
    {
        QTest::addColumn<SignedInUser>("account");
        QTest::addColumn<QString>("full_name");
        QTest::addColumn<QString>("role_name");
        QTest::addColumn<QStringList>("tabs");

        const QString full = QStringLiteral("Смирнова Елена Викторовна");
        QTest::newRow("admin") << user("admin") << full << "Администратор" << QStringList{TICKETS, SALES, USERS, REPORTS};
        QTest::newRow("cashier") << user("cashier") << full << "Кассир" << QStringList{TICKETS, SALES, REPORTS};
        QTest::newRow("buyer") << user("buyer") << full << "Покупатель" << QStringList{TICKETS};
        // A role code without a known name is shown as it is and gets the tickets tab alone. The
        // next row shows that letter case counts: "Admin" is not "admin".
        QTest::newRow("unknown code") << user("manager") << full << "manager" << QStringList{TICKETS};
        QTest::newRow("code in other case") << user("Admin") << full << "Admin" << QStringList{TICKETS};
        QTest::newRow("middle name null") << user("buyer", std::nullopt) << "Смирнова Елена" << "Покупатель"
                                          << QStringList{TICKETS};
        // Null and empty both leave out the middle name together with its separating space. Blanks
        // are kept: one separator plus the two blanks give the three trailing spaces expected in
        // the next row.
        QTest::newRow("middle name empty") << user("buyer", QString("")) << "Смирнова Елена" << "Покупатель"
                                           << QStringList{TICKETS};
        QTest::newRow("middle name blanks") << user("buyer", QString("  ")) << "Смирнова Елена   " << "Покупатель"
                                            << QStringList{TICKETS};
    }

    void title_status_and_tabs()
    {
        QFETCH(SignedInUser, account);
        QFETCH(QString, full_name);
        QFETCH(QString, role_name);
        QFETCH(QStringList, tabs);

        const MainWindow window(office_, account);
        QCOMPARE(window.windowTitle(), QStringLiteral("Театр — %1 (%2)").arg(full_name, role_name));
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Подключено  |  Пользователь: %1  |  Роль: %2").arg(full_name, role_name));
        QCOMPARE(tab_texts(window.tabs), tabs);
        QCOMPARE(window.centralWidget(), window.tabs);
        QVERIFY(MessageBox::shown().empty());
    }

    // A Database that was never connected makes the loading fail, yet the constructor must finish
    // with all four admin tabs in place.
    void failed_first_load_still_opens_window()
    {
        Database no_session;
        const MainWindow window(no_session, user("admin"));
        // Checked first, because the loop below would pass without comparing anything if no box
        // had been shown.
        QVERIFY(!MessageBox::shown().empty());
        for (const auto& box : MessageBox::shown()) {
            QCOMPARE(box.kind, MessageBox::Kind::critical);
            QCOMPARE(box.title, QStringLiteral("Ошибка"));
            QCOMPARE(box.text, QStringLiteral("Нет подключения к базе данных."));
        }
        QCOMPARE(tab_texts(window.tabs), (QStringList{TICKETS, SALES, USERS, REPORTS}));
        // findChildren() searches the whole tree, so tables nested inside the tab pages are
        // covered too.
        for (const QTableWidget* table : window.tabs->findChildren<QTableWidget*>())
            QCOMPARE(table->rowCount(), 0);
    }

private:
    // Members are destroyed in reverse order, so office_ goes before the test database it is
    // connected to.
    std::unique_ptr<TestDatabase> db_;
    Database office_;
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
