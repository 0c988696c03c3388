// The users tab against a real server: search, adding accounts through the dialog,
// block/unblock, the role rule for its buttons, and failures that keep the rows.
#include "db/password_hash.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"
#include "tests/accounts/accounts_fixture.h"
#include "tests/support/test_database.h"
#include "workspace/user_dialog.h"
#include "workspace/users_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <sodium.h>

#include <functional>

namespace {

// Drives the tab through its own widgets and checks what comes back on three sides: the cell
// texts, the recorded message boxes and rows read by SQL over a separate connection. Before each
// test a new database gets three accounts and office_ connects to it; afterwards both are
// released. A test that opens the user dialog must queue its answer before pressing the button,
// because the press does not return while the dialog waits. The refusal and lost-session tests
// bring their own connection, so that office_ or the admin session can still look at the data.
constexpr int EMAIL_COLUMN = 6;
// Both indexes count from 0 in the header order that table_headers checks: ID is 0, Email 6,
// Активен 8.
constexpr int ACTIVE_COLUMN = 8;

// Only the role varies. It is what the tab is told, independent of the database login behind the
// connection, and refused_by_the_server relies on that difference.
SignedInUser signed_in(const QString& role)
{
    return SignedInUser{.user_id = 1, .last_name = "Админов", .name = "Адам", .mid_name = {}, .role = role,
                        .is_active = true};
}

// Keeps the displayed order, so comparing the list checks sorting as well as content. Every row
// must have an item in the e-mail column.
QStringList emails(const QTableWidget* table)
{
    QStringList list;
    for (int row = 0; row < table->rowCount(); ++row)
        list << table->item(row, EMAIL_COLUMN)->text();
    return list;
}

// Inside the test class the slot search() hides this function, so the tests call it as ::search.
void search(UsersTab& tab, const QString& text)
{
    tab.search_edit->setText(text);
    tab.btn_search->click();
}

// Answers the user dialog that the next action opens: fills it, then presses `button`.
void answer_user_dialog(const std::function<void(UserDialog&)>& fill, QDialogButtonBox::StandardButton button)
{
    // The timer can fire only once an event loop runs, which here is the dialog's own, started by
    // the later click. The lambda copies fill and button because this function has returned by
    // then. Locals that fill captured by reference must still live, so the click belongs in the
    // same test function.
    QTimer::singleShot(0, [fill, button] {
        auto* dialog = qobject_cast<UserDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            qFatal("the user dialog did not open");
        fill(*dialog);
        // Pressing the real button sends the answer through the dialog's own handling. The box
        // must contain the requested button, Save or Cancel in these tests.
        dialog->findChild<QDialogButtonBox*>()->button(button)->click();
    });
}

// The values carry blanks around them so that add() can tell which fields are trimmed. The middle
// name is nothing but blanks.
void fill_account(UserDialog& dialog, const QString& email, const QString& birth)
{
    dialog.last_name_edit->setText(QStringLiteral(" Новиков "));
    dialog.name_edit->setText(QStringLiteral("\tПавел "));
    dialog.mid_name_edit->setText(QStringLiteral("  "));
    dialog.email_edit->setText(QLatin1Char(' ') + email + QLatin1Char(' '));
    dialog.phone_edit->setText(QStringLiteral(" +7 900 000-00-00 "));
    dialog.birth_edit->setText(birth);
    // Blanks at both ends and in the middle: the password must reach the hash exactly as typed.
    dialog.pass_edit->setText(QStringLiteral(" па роль "));
    dialog.role_cb->setCurrentText(QStringLiteral("cashier"));
}

// Expects a first row whose first cell is an integer; at() and std::get throw otherwise. It also
// serves for pg_backend_pid().
std::int64_t count(Database& db, const QString& sql, const Params& params = {})
{
    return std::get<std::int64_t>(db.execute(sql, params).at(0).at(0));
}

}  // namespace

// Qt Test runs the private slots as tests, except for the reserved names initTestCase, init and
// cleanup. A slot ending in _data supplies rows to the slot of the same name without the suffix,
// and init and cleanup surround each such row.
class UsersTabTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        MessageBox::intercept();
        // Password hashing is slow by design, so one hash is made for the whole run and shared by
        // the three accounts.
        pw_hash_ = QString::fromLatin1(hash_password(QStringLiteral("pw")));
    }

    // Every test starts from the same three accounts, whatever others added or blocked.
    void init()
    {
        MessageBox::clear_shown();
        db_ = std::make_unique<TestDatabase>();
        // The accounts differ where it matters: Иванов has a middle name and the default active
        // flag, Сидоров has null for both, Петрова has an empty middle name and is blocked. They
        // are inserted out of name order, so a sorted list cannot come from insertion order.
        for (const Account& account : {
                 Account{QStringLiteral("Иванов"), QStringLiteral("Иван"), QStringLiteral("Иванович"),
                         QStringLiteral("ivanov@t.local"), pw_hash_},
                 Account{QStringLiteral("Сидоров"), QStringLiteral("Пётр"), {}, QStringLiteral("sid@t.local"), pw_hash_,
                         QStringLiteral("buyer"), Value{}},
                 Account{QStringLiteral("Петрова"), QStringLiteral("Анна"), QStringLiteral(""),
                         QStringLiteral("anna@t.local"), pw_hash_, QStringLiteral("cashier"), false},
             })
            insert_account(db_->admin(), account);
        QVERIFY(office_.connect(db_->office_config()));
    }

    void cleanup()
    {
        // office_ lives as long as the test object, so its session has to be closed by hand before
        // the database it points to goes away.
        office_.disconnect();
        db_.reset();
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");

        QTest::newRow("empty: all, blocked too, by name") << "" << QStringList{"ivanov@t.local", "anna@t.local",
                                                                              "sid@t.local"};
        QTest::newRow("letter case ignored") << "иВаНоВ" << QStringList{"ivanov@t.local"};
        QTest::newRow("e-mail, letter case ignored") << "ANNA@T" << QStringList{"anna@t.local"};
        // The match runs over the joined name: "ов Иван" spans the end of "Иванов" and the start
        // of "Иван".
        QTest::newRow("across the blank of the full name") << "ов Иван" << QStringList{"ivanov@t.local"};
        QTest::newRow("underscore is a wildcard") << "Ив_нов" << QStringList{"ivanov@t.local"};
        QTest::newRow("percent is a wildcard") << "Петрова%а" << QStringList{"anna@t.local"};
        // The joined name starts with the last name, so no blank precedes "Петрова". Trimming the
        // search text would find her.
        QTest::newRow("leading blank kept") << " Петрова" << QStringList{};
        // Joining an empty middle name still adds its separator, giving "Петрова Анна " with a
        // blank at the end, which the text matches.
        QTest::newRow("trailing blank meets empty middle name") << "Анна " << QStringList{"anna@t.local"};
        // In SQL, joining with null by || gives null, and a null name matches no pattern. Such an
        // account can be found only by its e-mail, as the next row shows.
        QTest::newRow("null middle name: not by name") << "Сидоров" << QStringList{};
        QTest::newRow("null middle name: by e-mail") << "sid@" << QStringList{"sid@t.local"};
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        UsersTab tab(office_, signed_in("admin"));
        ::search(tab, text);
        QCOMPARE(emails(tab.table), found);
        QVERIFY(MessageBox::shown().empty());
    }

    // The tab loads all three accounts when built. A search for "sid@" would leave one row, so
    // three rows mean that the key press started none.
    void enter_does_not_search()
    {
        UsersTab tab(office_, signed_in("admin"));
        tab.search_edit->setText(QStringLiteral("sid@"));
        QTest::keyClick(tab.search_edit, Qt::Key_Return);
        QCOMPARE(tab.table->rowCount(), 3);
    }

    // table_texts() puts the headers first. This is why other tests ask for a size above 1 to be
    // sure there is at least one account row.
    void table_headers()
    {
        const UsersTab tab(office_, signed_in("admin"));
        // The second letter of the last-name header is a Latin "a".
        QCOMPARE(table_texts(tab.table).front(),
                 (QStringList{"ID", "\u0424" "a" "милия", "Имя", "Отчество", "Дата рожд.", "Телефон", "Email", "Роль",
                              "Активен", "Дата регистр."}));
    }

    void add_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("birth");
        QTest::addColumn<QString>("stored_birth");  // empty: no value

        // An empty and an all-blank date must both be stored as null; the third row has blanks on
        // both sides of a real date.
        QTest::newRow("empty birth date") << "new1@t.local" << "" << "";
        QTest::newRow("blank birth date") << "new2@t.local" << "   " << "";
        QTest::newRow("birth date trimmed") << "new3@t.local" << " 1990-05-17 " << "1990-05-17";
    }

    void add()
    {
        QFETCH(QString, email);
        QFETCH(QString, birth);
        QFETCH(QString, stored_birth);
        UsersTab tab(office_, signed_in("admin"));
        answer_user_dialog([&](UserDialog& dialog) { fill_account(dialog, email, birth); }, QDialogButtonBox::Save);
        tab.btn_add->click();
        QVERIFY(MessageBox::shown().empty());
        // No search is pressed here: the tab reloads by itself after a successful save.
        QVERIFY(emails(tab.table).contains(email));

        const RowRecord row =
            db_->admin()
                .execute(QStringLiteral("SELECT last_name, name, mid_name, phone, birthdate::text AS birth, role,"
                                        " is_active, password_hash FROM users WHERE email = $1"),
                         {email})
                .at(0);
        QCOMPARE(row.value("last_name"), Value(QStringLiteral("Новиков")));
        QCOMPARE(row.value("name"), Value(QStringLiteral("Павел")));
        // A blank middle name is stored as an empty string, not null, which keeps the account
        // searchable by name (see the null rows in search_data).
        QCOMPARE(row.value("mid_name"), Value(QStringLiteral("")));
        QCOMPARE(row.value("phone"), Value(QStringLiteral("+7 900 000-00-00")));
        QCOMPARE(row.value("birth"), stored_birth.isEmpty() ? Value() : Value(stored_birth));
        QCOMPARE(row.value("role"), Value(QStringLiteral("cashier")));
        QCOMPARE(row.value("is_active"), Value(true));

        // Only a hash is stored, and it is the typed password's, blanks included.
        const QByteArray stored = std::get<QString>(row.value("password_hash")).toUtf8();
        QVERIFY2(stored.startsWith("$argon2id$"), stored.constData());
        const QByteArray typed = QStringLiteral(" па роль ").toUtf8();
        // The verify function returns 0 for a match and takes the length in bytes: the 9
        // characters are 15 bytes in UTF-8, as each of the 6 Cyrillic letters takes two.
        QCOMPARE(crypto_pwhash_str_verify(stored.constData(), typed.constData(), typed.size()), 0);
        // Zero means that the hash was made with exactly these cost limits.
        QCOMPARE(crypto_pwhash_str_needs_rehash(stored.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
                 0);
        const QByteArray trimmed = QStringLiteral("па роль").toUtf8();
        QVERIFY(crypto_pwhash_str_verify(stored.constData(), trimmed.constData(), trimmed.size()) != 0);
        QVERIFY(office_.verify_password(email, QStringLiteral(" па роль ")));
    }

    void bad_birth_date_is_refused_by_server()
    {
        QString server_says;
        try {
            // The expected text is taken from the server itself, so the test does not depend on
            // its message language.
            office_.execute(QStringLiteral("SELECT $1::date"), {QStringLiteral("завтра")});
        } catch (const DatabaseError& error) {
            server_says = error.message();
        }
        // Fails if the cast threw nothing, since the later comparison would then have no expected
        // text.
        QVERIFY(!server_says.isEmpty());

        UsersTab tab(office_, signed_in("admin"));
        const auto before = table_texts(tab.table);
        answer_user_dialog([](UserDialog& dialog) { fill_account(dialog, "bad@t.local", "завтра"); },
                           QDialogButtonBox::Save);
        tab.btn_add->click();

        QCOMPARE(MessageBox::shown().size(), 1u);
        const auto& box = MessageBox::shown().front();
        QCOMPARE(box.kind, MessageBox::Kind::critical);
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.text, server_says);
        QCOMPARE(box.parent, &tab);
        QCOMPARE(count(office_, "SELECT count(*) FROM users WHERE email = 'bad@t.local'"), 0);
        QCOMPARE(table_texts(tab.table), before);
    }

    // The form is filled in completely, so only the Cancel button can be what keeps the account
    // from being added.
    void cancel_sends_nothing()
    {
        UsersTab tab(office_, signed_in("admin"));
        const auto before = table_texts(tab.table);
        const auto users = count(office_, "SELECT count(*) FROM users");
        answer_user_dialog([](UserDialog& dialog) { fill_account(dialog, "cancel@t.local", ""); },
                           QDialogButtonBox::Cancel);
        tab.btn_add->click();
        QVERIFY(MessageBox::shown().empty());
        QCOMPARE(count(office_, "SELECT count(*) FROM users"), users);
        QCOMPARE(table_texts(tab.table), before);
    }

    void block_unblock_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("shown_before");
        QTest::addColumn<QString>("shown_after");

        QTest::newRow("active is blocked") << "ivanov@t.local" << "True" << "False";
        QTest::newRow("blocked is activated") << "anna@t.local" << "False" << "True";
        // A null flag shows as an empty cell and counts as not active, so the first press turns it
        // to true.
        QTest::newRow("no flag is activated") << "sid@t.local" << "" << "True";
    }

    void block_unblock()
    {
        QFETCH(QString, email);
        QFETCH(QString, shown_before);
        QFETCH(QString, shown_after);
        UsersTab tab(office_, signed_in("admin"));
        ::search(tab, email);
        // The toggle works on the current row, and a search leaves none current, so it is set
        // explicitly.
        tab.table->setCurrentCell(0, 0);
        QCOMPARE(tab.table->item(0, ACTIVE_COLUMN)->text(), shown_before);
        tab.btn_toggle->click();

        QVERIFY(MessageBox::shown().empty());
        // The search text still applies after the reload: the list holds just the one account.
        QCOMPARE(emails(tab.table), QStringList{email});
        QCOMPARE(tab.table->item(0, ACTIVE_COLUMN)->text(), shown_after);
        // Sign-in follows the flag from the next attempt on.
        QCOMPARE(office_.verify_password(email, QStringLiteral("pw")).has_value(), shown_after == "True");
    }

    void block_unblock_needs_a_row_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty table") << "nobody at all";
        // Empty text lists all three accounts, yet none is current, so the warning must appear
        // even with rows present.
        QTest::newRow("no current row") << "";
    }

    void block_unblock_needs_a_row()
    {
        QFETCH(QString, text);
        const QString updates = QStringLiteral("SELECT count(*) FROM audit_log WHERE table_name = 'users'");
        // The audit count is compared with its earlier value, not with zero, so entries already in
        // the log do not matter.
        const auto logged = count(office_, updates);
        UsersTab tab(office_, signed_in("admin"));
        ::search(tab, text);
        tab.btn_toggle->click();
        QCOMPARE(MessageBox::shown().size(), 1u);
        const auto& box = MessageBox::shown().front();
        QCOMPARE(box.kind, MessageBox::Kind::warning);
        QCOMPARE(box.title, QStringLiteral("Выбор"));
        QCOMPARE(box.text, QStringLiteral("Выберите пользователя."));
        QCOMPARE(box.parent, &tab);
        QCOMPARE(count(office_, updates), logged);
    }

    void buttons_by_role_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("may_change");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("cashier") << "cashier" << false;
        QTest::newRow("buyer") << "buyer" << false;
        // The role comparison is case-sensitive: "Admin" gets no account buttons.
        QTest::newRow("code in other case") << "Admin" << false;
    }

    void buttons_by_role()
    {
        QFETCH(QString, role);
        QFETCH(bool, may_change);
        const UsersTab tab(office_, signed_in(role));
        // The tab is never shown, so isVisible() would be false for every button; isHidden()
        // reports the button's own state.
        QCOMPARE(tab.btn_add->isHidden(), !may_change);
        QCOMPARE(tab.btn_toggle->isHidden(), !may_change);
        QVERIFY(!tab.btn_export->isHidden());
        QVERIFY(!tab.btn_refresh->isHidden());
        QVERIFY(!tab.btn_search->isHidden());
    }

    void failure_keeps_rows_data()
    {
        QTest::addColumn<bool>("toggle");
        QTest::newRow("reload") << false;
        QTest::newRow("block/unblock") << true;
    }

    void failure_keeps_rows()
    {
        QFETCH(bool, toggle);
        Database victim;
        QVERIFY(victim.connect(db_->office_config()));
        // Asked over victim itself, because the function returns the process of the session that
        // calls it.
        const auto pid = count(victim, "SELECT pg_backend_pid()");
        UsersTab tab(victim, signed_in("admin"));
        // Without a current row the toggle would stop at the selection warning and never reach the
        // server.
        tab.table->setCurrentCell(0, 0);
        const auto before = table_texts(tab.table);
        QVERIFY(before.size() > 1);
        // The session ends, and the server takes no new one from the office.
        db_->admin().execute(QStringLiteral("ALTER DATABASE %1 CONNECTION LIMIT 0").arg(db_->name()));
        // Comes after the connection limit, which leaves no moment in which a reconnect could
        // succeed. The admin session is already open and stays usable.
        db_->admin().execute(QStringLiteral("SELECT pg_terminate_backend($1)"), {pid});

        (toggle ? tab.btn_toggle : tab.btn_refresh)->click();
        QCOMPARE(MessageBox::shown().size(), 1u);
        const auto& box = MessageBox::shown().front();
        QCOMPARE(box.kind, MessageBox::Kind::critical);
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QVERIFY(!box.text.isEmpty());
        QCOMPARE(table_texts(tab.table), before);
    }

    // A cashier's own login, signed in to an account whose role is "admin", gets the
    // account buttons; the server refuses the change, which shows as any failure does.
    void refused_by_the_server_data()
    {
        QTest::addColumn<bool>("toggle");
        QTest::newRow("add account") << false;
        QTest::newRow("block/unblock") << true;
    }

    void refused_by_the_server()
    {
        QFETCH(bool, toggle);
        Database cashier;
        QVERIFY(cashier.connect(db_->login_config(TestDatabase::Login::cashier)));
        const QString changes = QStringLiteral("SELECT count(*) FROM audit_log WHERE table_name = 'users'");
        // Counted through office_, so the check does not depend on what the cashier login may
        // read.
        const auto logged = count(office_, changes);
        UsersTab tab(cashier, signed_in("admin"));
        tab.table->setCurrentCell(0, 0);
        const auto before = table_texts(tab.table);
        // Rows are present, so this login may read users; what gets refused below is the change.
        QVERIFY(before.size() > 1);

        if (toggle) {
            tab.btn_toggle->click();
        } else {
            answer_user_dialog([](UserDialog& dialog) { fill_account(dialog, "refused@t.local", ""); },
                               QDialogButtonBox::Save);
            tab.btn_add->click();
        }
        QCOMPARE(MessageBox::shown().size(), 1u);
        const auto& box = MessageBox::shown().front();
        QCOMPARE(box.kind, MessageBox::Kind::critical);
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.text, QStringLiteral("permission denied for table users"));
        QCOMPARE(box.parent, &tab);
        QCOMPARE(count(office_, changes), logged);
        QCOMPARE(table_texts(tab.table), before);
    }

private:
    QString pw_hash_;
    std::unique_ptr<TestDatabase> db_;
    // Declared after db_ and therefore destroyed before it, the same order that cleanup() follows.
    Database office_;
};

// Creates the QApplication that the widgets need, then runs the slots. The moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(UsersTabTest)
#include "test_users_tab.moc"
