// The tickets tab, the ticket editor and the sale dialog driven as a user would, against
// a real server: role rule, selection warnings, deletion, sale, add and edit flows, and
// how failures are reported.
#include "tests/tickets/ticket_fixture_test.h"

#include "presentation/message_box.h"
#include "presentation/result_table.h"
#include "workspace/main_window.h"
#include "workspace/sell_dialog.h"
#include "workspace/ticket_dialog.h"
#include "workspace/tickets_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Kind = MessageBox::Kind;

// Base user for the tests: id 2, no middle name, role "cashier". The role tests copy it and
// replace only the role. The same id also appears as an account in the buyer list, where the sale
// test picks it.
const SignedInUser CASHIER{2, QStringLiteral("Кузнецов"), QStringLiteral("Глеб"), std::nullopt,
                           QStringLiteral("cashier"), true};

// Runs `act` on the modal dialog of type D once its event loop runs; `act` must close it.
template <typename D>
void when_open(std::function<void(D&)> act)
{
    // Must be called before the click that opens the dialog: the click blocks in the dialog's own
    // event loop, and this zero timer fires inside that loop. It fires once, so each dialog needs
    // its own call. If no dialog opens, the timer stays queued until something processes events.
    QTimer::singleShot(0, qApp, [act = std::move(act)] {
        // The cast yields null when no modal dialog is active or when it is of another type; `act`
        // is then skipped and whatever the test expected from it stays unset.
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget()))
            act(*dialog);
    });
}

void press(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    // Clicks the real button, so the dialog's own accept or reject handling runs. The dialog must
    // have a button box that contains `which`; otherwise there is no button to click.
    dialog.findChild<QDialogButtonBox*>()->button(which)->click();
}

// Visible texts in display order, so a comparison checks both the content and the sorting of the
// list.
QStringList items(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// Reads the data behind the entries instead of their labels. Ids become text, so a seat list can
// be compared with a plain list such as 6, 5, 4.
QStringList item_ids(const QComboBox* list)
{
    QStringList ids;
    for (int i = 0; i < list->count(); ++i)
        ids << list->itemData(i).toString();
    return ids;
}

// Column 0 holds the ticket id. The result follows the row order, so tests use it for the sorting
// as well as for which tickets are listed.
QStringList listed_ids(const TicketsTab& tab)
{
    QStringList ids;
    for (int r = 0; r < tab.table->rowCount(); ++r)
        ids << tab.table->item(r, 0)->text();
    return ids;
}

// Gives the row as the table stands now, or -1 when the ticket is not listed. Look it up again
// after a reload, because rows move: with 5, 2, 4, 3, 1 listed, ticket 1 is in row 4, and after
// ticket 3 is deleted it is in row 3.
int row_of(const TicketsTab& tab, const QString& ticket_id)
{
    return static_cast<int>(listed_ids(tab).indexOf(ticket_id));
}

// Makes the ticket's row the current one, which is what the edit, delete and sell buttons work on.
void select_ticket(TicketsTab& tab, const QString& ticket_id)
{
    tab.table->setCurrentCell(row_of(tab, ticket_id), 0);
}

// Column 8 is the status, the last of the nine columns. The ticket must be listed, since there is
// no item at row -1. This is the text in the table, which can lag behind the stored status.
QString status_shown(const TicketsTab& tab, const QString& ticket_id)
{
    return tab.table->item(row_of(tab, ticket_id), 8)->text();
}

// Comparable copy of a recorded message box. The defaulted equality lets a test compare the whole
// list of boxes at once, which also proves that no further box appeared.
struct ShownBox {
    Kind kind;
    QString title;
    QString text;
    bool operator==(const ShownBox&) const = default;
};

// Copies the record in its own order, so after a confirmed but refused deletion front() is the
// question and back() is the error.
std::vector<ShownBox> boxes()
{
    std::vector<ShownBox> list;
    for (const MessageBox::Shown& shown : MessageBox::shown())
        list.push_back({shown.kind, shown.title, shown.text});
    return list;
}

ShownBox error_box(const QString& text) { return {Kind::critical, QStringLiteral("Ошибка"), text}; }

// Expected when Save finds that the stored ticket is no longer the one the form was opened with,
// whether it was sold, edited or deleted.
const QString CHANGED_MEANWHILE = QStringLiteral(
    "Билет изменён или удалён другим пользователем, пока была открыта форма. Обновите список и попробуйте снова.");

// Folds one ticket into a single string, for example "1 1 5 2025-05-04 18:30:00 950.00 бронь", so
// one comparison covers every column. $1 is the ticket id. It also serves as a subquery, where a
// missing ticket yields NULL.
const QString TICKET_COLUMNS = QStringLiteral(
    "SELECT concat_ws(' ', accounting_id, show_id, seat_id, event_datetime, price, status) FROM tickets"
    " WHERE ticket_id = $1");

}  // namespace

namespace QTest {
// Lets a failed comparison print the box instead of only saying that the values differ. The
// specialisation has to live in namespace QTest to be found.
template <>
char* toString(const ShownBox& box)
{
    // Title and text go in through one two-argument arg() call, so a "%1" inside a message is not
    // taken for a placeholder. The result is heap-allocated with qstrdup because QTest releases it
    // with delete[].
    return qstrdup(qPrintable(QStringLiteral("{%1, %2, %3}").arg(static_cast<int>(box.kind)).arg(box.title, box.text)));
}
}  // namespace QTest

// Qt Test runs init() and cleanup() around every test function and every data row, so each one has
// its own connection and its own tab. Tests change data behind the tab through db_->admin() and
// act as the user through tab_.
class TicketsTabTest : public TicketFixtureTest {
    Q_OBJECT

private Q_SLOTS:
    // The order matters: the fixture provides db_, the connection needs its office configuration,
    // and the tab loads its list from that connection while it is being built.
    void init()
    {
        TicketFixtureTest::init();
        office_ = std::make_unique<Database>();
        QVERIFY(office_->connect(db_->office_config()));
        tab_ = std::make_unique<TicketsTab>(*office_, CASHIER);
        // The record of boxes is shared by the whole process, and tests compare it as a whole, so
        // it has to be empty once the tab is ready.
        MessageBox::clear_shown();
    }

    void cleanup()
    {
        // Has to run first: a timer left over from when_open would otherwise fire in the next test
        // and act on that test's dialog.
        QCoreApplication::processEvents();  // timers of a dialog that never opened
        // The tab works on a reference to the connection, so it goes first. The connection is then
        // closed before the fixture does its own cleanup.
        tab_.reset();
        office_.reset();
        TicketFixtureTest::cleanup();
        MessageBox::clear_shown();
    }

    void layout_and_first_load()
    {
        QCOMPARE(tab_->findChild<QGroupBox*>()->title(), "Поиск и фильтрация");
        QCOMPARE(tab_->search_edit->placeholderText(), "Название спектакля, категория...");
        QCOMPARE(items(tab_->status_filter), (QStringList{"", "доступен", "продан", "бронь", "возврат"}));
        // table_texts puts the header row at index 0, so ticket rows start at index 1. Other tests
        // rely on the same offset.
        QCOMPARE(table_texts(tab_->table).front(),
                 (QStringList{"ID", "Спектакль", "Дата/время", "Зал", "Ряд", "Место", "Категория", "Цена ₽", "Статус"}));
        QCOMPARE(table_texts(tab_->table).at(1),
                 (QStringList{"5", "Чайка", "2025-05-04 18:30:00", "Малый", "1", "2", "ложа", "900.00", "доступен"}));
        // The order is by event and not by id: ticket 5 on 4 May comes before ticket 1 on 1 May,
        // and add_flow finds a September ticket in front of them all.
        QCOMPARE(listed_ids(*tab_), (QStringList{"5", "2", "4", "3", "1"}));
        QCOMPARE(tab_->btn_delete->objectName(), "danger");
        QCOMPARE(tab_->btn_sell->objectName(), "success");
    }

    // Roles are matched exactly: "Cashier" with a capital letter gets no staff buttons, the same
    // as an unknown role.
    void buttons_follow_role_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("staff");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("cashier") << "cashier" << true;
        QTest::newRow("buyer") << "buyer" << false;
        QTest::newRow("other letter case") << "Cashier" << false;
        QTest::newRow("unknown") << "guest" << false;
    }

    void buttons_follow_role()
    {
        QFETCH(QString, role);
        QFETCH(bool, staff);
        SignedInUser user = CASHIER;
        user.role = role;
        // The role is taken when the tab is built, so the one from init() cannot be reused here.
        const TicketsTab tab(*office_, user);
        // The tab is never shown, so isVisible() would be false for every button. isHidden() is
        // true only for a button that was hidden explicitly.
        for (const QPushButton* button : {tab.btn_add, tab.btn_edit, tab.btn_delete, tab.btn_sell})
            QCOMPARE(button->isHidden(), !staff);
        for (const QPushButton* button : {tab.btn_search, tab.btn_export, tab.btn_refresh})
            QVERIFY(!button->isHidden());
        // The role limits the actions, not the view: the full list is loaded for non-staff users
        // too.
        QCOMPARE(listed_ids(tab).size(), 5);
    }

    // Reuses the role rows. The "staff" column comes along but is not fetched.
    void tickets_tab_comes_first_for_every_role_data() { buttons_follow_role_data(); }

    void tickets_tab_comes_first_for_every_role()
    {
        QFETCH(QString, role);
        SignedInUser user = CASHIER;
        user.role = role;
        const MainWindow window(*office_, user);
        QCOMPARE(window.tabs->tabText(0), "🎫 Билеты");
        QVERIFY(qobject_cast<TicketsTab*>(window.tabs->widget(0)));
        QCOMPARE(window.tabs->currentIndex(), 0);
    }

    // Editing the filter or the search text alone must not touch the list; both are read when a
    // button is clicked.
    void list_changes_only_on_search_or_reload()
    {
        tab_->status_filter->setCurrentText(QStringLiteral("продан"));
        tab_->search_edit->setText(QStringLiteral("Гамлет"));
        QCOMPARE(listed_ids(*tab_).size(), 5);
        // Both conditions apply together: of the five tickets only ticket 2 is a sold one for
        // "Гамлет".
        tab_->btn_search->click();
        QCOMPARE(listed_ids(*tab_), QStringList{"2"});

        // Entry 0 is the empty one, which stands for any status.
        tab_->status_filter->setCurrentIndex(0);
        tab_->search_edit->setText(QStringLiteral(" сестры"));
        // Refresh does not drop the search text: " сестры" still narrows the list to ticket 3,
        // found in the middle of "Три сестры".
        tab_->btn_refresh->click();
        QCOMPARE(listed_ids(*tab_), QStringList{"3"});
        QVERIFY(MessageBox::shown().empty());
    }

    void failed_load_keeps_rows()
    {
        // The server checks privileges per statement, so the revoke already hits the next query on
        // the office connection that is open.
        db_->admin().execute(QStringLiteral("REVOKE SELECT ON tickets FROM ticket_office"));
        tab_->btn_refresh->click();
        QCOMPARE(boxes(), std::vector{error_box("permission denied for table tickets")});
        // The old rows survive because the table is not emptied by a failed query.
        QCOMPARE(listed_ids(*tab_).size(), 5);

        // The first load fails the same way while the tab is built.
        MessageBox::clear_shown();
        const TicketsTab fresh(*office_, CASHIER);
        QCOMPARE(boxes(), std::vector{error_box("permission denied for table tickets")});
        QCOMPARE(fresh.table->rowCount(), 0);
    }

    // The values are the button captions, by which the test finds the buttons.
    void row_actions_need_a_row_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("edit") << "✏️ Изменить";
        QTest::newRow("delete") << "🗑️ Удалить";
        QTest::newRow("sell") << "💳 Продать";
    }

    void row_actions_need_a_row()
    {
        QFETCH(QString, button);
        // Loading a list selects nothing, so this is the state a user starts from.
        QCOMPARE(tab_->table->currentRow(), -1);
        const QString audit_before = scalar(db_->admin(), "SELECT count(*) FROM audit_log");
        // Shared between the test and the queued lambda: if a check fails and the test returns
        // early, the timer still fires in cleanup() and must not write to a dead local.
        auto opened = std::make_shared<bool>(false);
        // QDialog matches every dialog type. Rejecting it keeps a dialog that opens by mistake
        // from blocking the test run.
        when_open<QDialog>([opened](QDialog& dialog) {
            *opened = true;
            dialog.reject();
        });
        for (QPushButton* candidate : tab_->findChildren<QPushButton*>())
            if (candidate->text() == button)
                candidate->click();
        // With no dialog open, the timer is still queued. Running it now settles the flag before
        // it is checked.
        QCoreApplication::processEvents();
        QVERIFY(!*opened);
        QCOMPARE(boxes(), (std::vector<ShownBox>{{Kind::warning, "Выбор", "Выберите строку."}}));
        // An unchanged audit count shows that nothing was written either, apart from no dialog
        // being opened.
        QCOMPARE(scalar(db_->admin(), "SELECT count(*) FROM audit_log"), audit_before);
    }

    void deletion_asks_first()
    {
        select_ticket(*tab_, "3");
        tab_->btn_delete->click();  // no answer queued: No
        QCOMPARE(boxes(), (std::vector<ShownBox>{{Kind::question, "Удаление", "Удалить билет #3?"}}));
        QCOMPARE(listed_ids(*tab_).size(), 5);

        // The answer has to be queued before the click, because the question is answered while the
        // click is still being handled.
        MessageBox::set_next_answer(QMessageBox::Yes);
        tab_->btn_delete->click();
        QCOMPARE(listed_ids(*tab_), (QStringList{"5", "2", "4", "1"}));
        QCOMPARE(scalar(db_->admin(), "SELECT count(*) FROM tickets WHERE ticket_id = 3"), "0");
    }

    void deletion_refused_or_already_done()
    {
        // Ticket 2 is a sold one. The question is asked first and the refusal comes after it,
        // hence back() for the error.
        select_ticket(*tab_, "2");
        MessageBox::set_next_answer(QMessageBox::Yes);
        tab_->btn_delete->click();
        QCOMPARE(boxes().back(), error_box("Нельзя удалить проданный билет!"));
        QCOMPARE(listed_ids(*tab_).size(), 5);

        // Removed by another client meanwhile: no error, and the list catches up.
        MessageBox::clear_shown();
        // The list has not been reloaded yet, so ticket 1 can still be selected and deleted from
        // it.
        db_->admin().execute(QStringLiteral("DELETE FROM tickets WHERE ticket_id = 1"));
        select_ticket(*tab_, "1");
        MessageBox::set_next_answer(QMessageBox::Yes);
        tab_->btn_delete->click();
        // The one box is the confirmation question, so no error followed it.
        QCOMPARE(boxes().size(), std::size_t{1});
        QCOMPARE(listed_ids(*tab_), (QStringList{"5", "2", "4", "3"}));
    }

    void sale_then_sold_ticket_stays()
    {
        QStringList buyers, methods;
        QString title;
        // Capturing locals by reference works because the dialog runs entirely inside the click()
        // below, while they are still alive.
        when_open<SellDialog>([&](SellDialog& dialog) {
            title = dialog.windowTitle();
            buyers = items(dialog.user_cb);
            methods = items(dialog.method_cb);
            // Chosen by the account id stored behind the entry. Id 2 then has to appear as user_id
            // in the recorded sale.
            dialog.user_cb->setCurrentIndex(dialog.user_cb->findData(2));
            dialog.method_cb->setCurrentText(QStringLiteral("наличные"));
            press(dialog, QDialogButtonBox::Ok);
        });
        select_ticket(*tab_, "5");
        tab_->btn_sell->click();

        QCOMPARE(title, "Продажа билета");
        // Every account, blocked and staff ones too; no middle name adds nothing.
        QCOMPARE(buyers, (QStringList{"Авдеев Ян (yan@mail.test)", "Кузнецов Глеб (gleb@mail.test)",
                                      "Орлова Вера Павловна (vera@mail.test)"}));
        QCOMPARE(methods, (QStringList{"карта", "наличные", "онлайн"}));
        QCOMPARE(boxes(), (std::vector<ShownBox>{{Kind::information, "Успех", "Билет продан!"}}));
        QCOMPARE(status_shown(*tab_, "5"), "продан");
        // The amount is the ticket's price, 900.00; the dialog is given only a buyer and a payment
        // method here.
        QCOMPARE(scalar(db_->admin(), "SELECT concat_ws(' ', ticket_id, user_id, payment_method, amount_paid) FROM sales"),
                 "5 2 наличные 900.00");

        // The boxes of the sale are dropped, then the deletion is confirmed, so what stops it is
        // the sold status and not the answer.
        MessageBox::clear_shown();
        select_ticket(*tab_, "5");
        MessageBox::set_next_answer(QMessageBox::Yes);
        tab_->btn_delete->click();
        QCOMPARE(boxes().back(), error_box("Нельзя удалить проданный билет!"));
        QCOMPARE(status_shown(*tab_, "5"), "продан");
    }

    void sale_cancelled_or_refused()
    {
        when_open<SellDialog>([](SellDialog& dialog) { press(dialog, QDialogButtonBox::Cancel); });
        select_ticket(*tab_, "1");
        tab_->btn_sell->click();
        // Cancelling is silent: neither a success nor an error box.
        QVERIFY(MessageBox::shown().empty());

        // The table still says "доступен"; the stored status decides.
        db_->admin().execute(QStringLiteral("UPDATE tickets SET status = 'бронь' WHERE ticket_id = 1"));
        // The first timer is spent, so the second dialog needs its own. The row selected before is
        // still current.
        when_open<SellDialog>([](SellDialog& dialog) { press(dialog, QDialogButtonBox::Ok); });
        tab_->btn_sell->click();
        QCOMPARE(boxes(), std::vector{error_box("Билет недоступен (статус: бронь)")});
        // A refused sale does not reload the list, so the table keeps the outdated status.
        QCOMPARE(status_shown(*tab_, "1"), "доступен");
        QCOMPARE(scalar(db_->admin(), "SELECT count(*) FROM sales"), "0");
    }

    void add_flow()
    {
        QString title, seats_first_hall, seats_second_hall;
        QStringList shows, cashiers, halls, statuses;
        // Starts at -1 so that a dialog that never opened is not mistaken for one that starts at
        // price 0.
        double start_price = -1;
        when_open<TicketDialog>([&](TicketDialog& dialog) {
            title = dialog.windowTitle();
            shows = items(dialog.show_cb);
            cashiers = items(dialog.acc_cb);
            halls = items(dialog.hall_cb);
            statuses = items(dialog.status_cb);
            start_price = dialog.price_spin->value();
            seats_first_hall = items(dialog.seat_cb).join('|');
            // Changing the hall reloads the seats before this call returns, so the next line
            // already reads the new list.
            dialog.hall_cb->setCurrentText(QStringLiteral("Малый"));
            // Ids show the sorting: seats come as 6, 5, 4, by row and seat number and not by id.
            // The first of them becomes current, and it is the one that gets saved.
            seats_second_hall = item_ids(dialog.seat_cb).join(' ') + " current " + dialog.seat_cb->currentData().toString();
            dialog.show_cb->setCurrentText(QStringLiteral("Гамлет"));
            dialog.status_cb->setCurrentText(QStringLiteral("бронь"));
            // The 37 seconds are there to be lost: the stored time has to be 19:45:00.
            dialog.dt_edit->setDateTime(QDateTime(QDate(2025, 9, 10), QTime(19, 45, 37)));
            press(dialog, QDialogButtonBox::Save);
        });
        tab_->btn_add->click();

        QCOMPARE(title, "Добавить билет");
        QCOMPARE(shows, (QStringList{"100% любви", "Гамлет", "Три сестры", "Чайка"}));
        QCOMPARE(cashiers, (QStringList{"Иванов", "Петрова"}));
        QCOMPARE(halls, (QStringList{"Большой", "Малый", "Нулевой", "Пустой"}));
        QCOMPARE(statuses, (QStringList{"доступен", "бронь", "продан", "возврат"}));
        QCOMPARE(start_price, 0.0);
        QCOMPARE(seats_first_hall, "Ряд 1, место 1 (партер)|Ряд 1, место 2 (партер)|Ряд 2, место 1 (балкон)");
        QCOMPARE(seats_second_hall, "6 5 4 current 6");
        QVERIFY(MessageBox::shown().empty());
        // First cashier in name order; the seconds of the editor are not sent; price 0 is kept.
        QCOMPARE(scalar(db_->admin(), TICKET_COLUMNS, {std::int64_t{101}}), "2 2 6 2025-09-10 19:45:00 0.00 бронь");
        // The list is reloaded after a successful save, and the September date puts the new ticket
        // at the top.
        QCOMPARE(listed_ids(*tab_).front(), "101");
    }

    // Expected seat ids per hall, in display order. An empty list also means that the form must
    // deliver no seat at all.
    void seat_list_follows_hall_data()
    {
        QTest::addColumn<QString>("hall");
        QTest::addColumn<QStringList>("seat_ids");
        QTest::newRow("first hall") << "Большой" << QStringList{"1", "2", "3"};
        QTest::newRow("row, then seat number") << "Малый" << QStringList{"6", "5", "4"};
        QTest::newRow("hall without seats") << "Пустой" << QStringList{};
        // Hall id 0 is taken for "no hall": its seat is never asked for.
        QTest::newRow("hall id 0") << "Нулевой" << QStringList{};
    }

    void seat_list_follows_hall()
    {
        QFETCH(QString, hall);
        QFETCH(QStringList, seat_ids);
        TicketDialog dialog(*office_, std::nullopt);
        // A new dialog already stands on the first hall, and setting the same text again would
        // change nothing. Going through the empty hall makes the next line a real change, so the
        // seats seen are freshly loaded.
        dialog.hall_cb->setCurrentText(QStringLiteral("Пустой"));
        dialog.hall_cb->setCurrentText(hall);
        QCOMPARE(item_ids(dialog.seat_cb), seat_ids);
        // With no seats to choose from, seat_id is an empty optional and not 0.
        QCOMPARE(dialog.get_data().seat_id.has_value(), !seat_ids.isEmpty());
        QVERIFY(MessageBox::shown().empty());
    }

    // The list still says 900.00 and "доступен", while the database has 910 and "бронь". The form
    // has to show the latter, which proves that it reads the ticket again on opening.
    void edit_starts_from_the_stored_ticket()
    {
        // Changed by another client after the list was loaded.
        db_->admin().execute(QStringLiteral("UPDATE tickets SET price = 910, status = 'бронь' WHERE ticket_id = 5"));
        QString title, show, hall, seat, when, status;
        double price = 0;
        when_open<TicketDialog>([&](TicketDialog& dialog) {
            title = dialog.windowTitle();
            show = dialog.show_cb->currentText();
            hall = dialog.hall_cb->currentText();
            seat = dialog.seat_cb->currentText();
            when = dialog.dt_edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            price = dialog.price_spin->value();
            status = dialog.status_cb->currentText();
            // Picks another cashier on purpose; the stored accounting id nevertheless has to stay
            // 1.
            dialog.acc_cb->setCurrentText(QStringLiteral("Иванов"));
            dialog.price_spin->setValue(950);
            press(dialog, QDialogButtonBox::Save);
        });
        select_ticket(*tab_, "5");
        tab_->btn_edit->click();

        QCOMPARE(title, "Редактировать билет");
        QCOMPARE(show, "Чайка");
        QCOMPARE(hall, "Малый");
        QCOMPARE(seat, "Ряд 1, место 2 (ложа)");
        QCOMPARE(when, "2025-05-04 18:30:00");
        QCOMPARE(price, 910.0);
        QCOMPARE(status, "бронь");
        QVERIFY(MessageBox::shown().empty());
        // Only the price moved; the cashier choice is not written.
        QCOMPARE(scalar(db_->admin(), TICKET_COLUMNS, {std::int64_t{5}}), "1 1 5 2025-05-04 18:30:00 950.00 бронь");
        // Index 1 is the first ticket row, ticket 5, and index 7 is the price: the list was
        // reloaded after the save.
        QCOMPARE(table_texts(tab_->table).at(1).at(7), "950.00");
    }

    // Row values differ from the stored ones on purpose, so the result tells which source was
    // used. Stored values win; the row's are used only for ticket 77, which does not exist. Prices
    // are cut to 99999, so 150000 and infinity both show as 99999. A status that the list does not
    // have leaves the first entry, "доступен".
    void edit_prefill_data()
    {
        QTest::addColumn<std::int64_t>("ticket_id");
        QTest::addColumn<QString>("stored_change");
        QTest::addColumn<double>("row_price");
        QTest::addColumn<QString>("row_status");
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("status");
        QTest::newRow("stored status") << std::int64_t{4} << "" << 1.0 << "доступен" << 1500.0 << "возврат";
        QTest::newRow("stored price above range") << std::int64_t{1} << "UPDATE tickets SET price = 150000 WHERE ticket_id = 1"
                                                  << 1.0 << "доступен" << 99999.0 << "доступен";
        QTest::newRow("gone: row values") << std::int64_t{77} << "" << 123.45 << "бронь" << 123.45 << "бронь";
        QTest::newRow("gone: infinite row price clamped")
            << std::int64_t{77} << "" << qInf() << "бронь" << 99999.0 << "бронь";
        QTest::newRow("gone: unknown status, price clamped")
            << std::int64_t{77} << "" << 150000.0 << "неизвестно" << 99999.0 << "доступен";
    }

    void edit_prefill()
    {
        QFETCH(std::int64_t, ticket_id);
        QFETCH(QString, stored_change);
        QFETCH(double, row_price);
        QFETCH(QString, row_status);
        QFETCH(double, price);
        QFETCH(QString, status);
        if (!stored_change.isEmpty())
            db_->admin().execute(stored_change);
        // Built directly, without a tab or an event loop, because only the initial field values
        // matter.
        const TicketDialog dialog(*office_, TicketPrefill{ticket_id, row_price, row_status});
        QCOMPARE(dialog.windowTitle(), "Редактировать билет");
        QCOMPARE(dialog.price_spin->value(), price);
        QCOMPARE(dialog.status_cb->currentText(), status);
    }

    // Texts that read as an infinite number. 1e400 belongs here because the largest double is
    // about 1.8e308. Unlike "n/a", none of them may stop the editor from opening.
    void edit_reads_infinite_prices_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::newRow("numeric infinity") << "Infinity";
        QTest::newRow("negative numeric infinity") << "-Infinity";
        QTest::newRow("double infinity") << "inf";
        QTest::newRow("beyond double") << "1e400";
    }

    void edit_reads_infinite_prices()
    {
        QFETCH(QString, cell);
        select_ticket(*tab_, "1");
        // The tab takes the row's price from the cell text, so overwriting the cell is enough to
        // feed it the value.
        tab_->table->item(row_of(*tab_, "1"), 7)->setText(cell);
        double shown = -1;
        when_open<TicketDialog>([&](TicketDialog& dialog) {
            shown = dialog.price_spin->value();
            dialog.reject();
        });
        tab_->btn_edit->click();
        // The dialog opens; the stored ticket's price stands over the row's.
        QVERIFY(MessageBox::shown().empty());
        QCOMPARE(shown, scalar(db_->admin(), "SELECT price FROM tickets WHERE ticket_id = 1").toDouble());
    }

    void edit_of_a_deleted_ticket_writes_nothing()
    {
        select_ticket(*tab_, "1");
        // Deleted after the list was loaded, so the row with its price of 500 is still there to be
        // edited.
        db_->admin().execute(QStringLiteral("DELETE FROM tickets WHERE ticket_id = 1"));
        QString show, seat;
        double price = 0;
        when_open<TicketDialog>([&](TicketDialog& dialog) {
            show = dialog.show_cb->currentText();
            seat = dialog.seat_cb->currentText();
            price = dialog.price_spin->value();
            press(dialog, QDialogButtonBox::Save);
        });
        tab_->btn_edit->click();
        // Opens as for a new ticket, with the row's price; saving is refused.
        QCOMPARE(show, "100% любви");
        QCOMPARE(seat, "Ряд 1, место 1 (партер)");
        QCOMPARE(price, 500.0);
        QCOMPARE(boxes(), std::vector{error_box(CHANGED_MEANWHILE)});
        // Five tickets less the deleted one: saving did not create it again as a new ticket.
        QCOMPARE(scalar(db_->admin(), "SELECT count(*) FROM tickets"), "4");
        // The list is reloaded after the refusal: the deleted ticket is gone from it.
        QCOMPARE(listed_ids(*tab_), (QStringList{"5", "2", "4", "3"}));
    }

    // Another client changes the ticket while its form is open: Save writes nothing, says
    // so, and the other client's change stands. Only a deleted ticket leaves the list; a
    // changed one stays as listed, the current row with it, until the user refreshes.
    void edit_over_a_change_made_meanwhile_data()
    {
        // `stored` is the ticket's columns and the number of sales joined by " | ", so "sold" ends
        // in 1 and the other two in 0.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("listed");  // the ticket's status in the list after; empty: not listed
        QTest::newRow("sold") << "sell" << "1 1 1 2025-05-01 19:00:00 500.00 продан | 1" << "доступен";
        QTest::newRow("edited") << "edit" << "1 1 1 2025-05-01 19:00:00 777.00 бронь | 0" << "доступен";
        QTest::newRow("deleted") << "delete" << "gone | 0" << "";
    }

    void edit_over_a_change_made_meanwhile()
    {
        QFETCH(QString, change);
        QFETCH(QString, stored);
        QFETCH(QString, listed);
        // A second connection with the same office rights plays the other user.
        Database other;
        QVERIFY(other.connect(db_->office_config()));
        // The change is made inside the form's event loop: after the form has read the ticket and
        // before Save, which is the window under test.
        when_open<TicketDialog>([&](TicketDialog& dialog) {
            if (change == "sell") {
                other.sell_ticket(1, 1, QStringLiteral("карта"));
            } else if (change == "edit") {
                // Reads the ticket just before updating it, so this update works from current data
                // and goes through, while the open form still holds the older state.
                other.update_ticket(1, TicketData{1, 1, 1, "2025-05-01 19:00", 777, "бронь"}, other.get_ticket(1));
            } else {
                other.delete_ticket(1);
            }
            // 600 matches none of the expected stored prices, 500 and 777, so a save that slipped
            // through would show.
            dialog.price_spin->setValue(600);
            press(dialog, QDialogButtonBox::Save);
        });
        select_ticket(*tab_, "1");
        tab_->btn_edit->click();

        QCOMPARE(boxes(), std::vector{error_box(CHANGED_MEANWHILE)});
        // coalesce is needed because concat_ws skips NULL: for a deleted ticket the result would
        // be "0" instead of "gone | 0".
        QCOMPARE(scalar(db_->admin(), "SELECT concat_ws(' | ', coalesce((" + TICKET_COLUMNS + "), 'gone'), (SELECT count(*) FROM sales))",
                        {std::int64_t{1}}),
                 stored);
        if (listed.isEmpty()) {
            QVERIFY(!listed_ids(*tab_).contains("1"));
        } else {
            QCOMPARE(status_shown(*tab_, "1"), listed);
            QCOMPARE(tab_->table->currentRow(), row_of(*tab_, "1"));
        }
    }

    // The connection drops while the form is open, and the server takes no new one from the
    // office: one report of it, and the list stays.
    void edit_when_the_connection_is_lost()
    {
        // Read beforehand, since the admin connection needs the id of the office's server process
        // in order to end it.
        const Rows pid = office_->execute(QStringLiteral("SELECT pg_backend_pid() AS pid"));
        when_open<TicketDialog>([&](TicketDialog& dialog) {
            // The limit comes first: it leaves open sessions alone but stops new ones, so once the
            // process is ended a reconnect attempt finds the door closed.
            db_->admin().execute(QStringLiteral("ALTER DATABASE %1 CONNECTION LIMIT 0").arg(db_->name()));
            db_->admin().execute(QStringLiteral("SELECT pg_terminate_backend($1)"), {pid.at(0).value(QStringLiteral("pid"))});
            press(dialog, QDialogButtonBox::Save);
        });
        select_ticket(*tab_, "5");
        const std::vector<QStringList> shown = table_texts(tab_->table);
        tab_->btn_edit->click();

        // The count matters: a failed save followed by a failed reload would give two boxes.
        QCOMPARE(boxes().size(), std::size_t{1});
        QCOMPARE(boxes().front().title, QStringLiteral("Ошибка"));
        QCOMPARE(table_texts(tab_->table), shown);
        QCOMPARE(tab_->table->currentRow(), row_of(*tab_, "5"));
    }

    // One seat at one date and time holds one ticket; the server's refusal is shown.
    void seat_taken_at_that_time_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("refusal");
        // Only the time is left open as %1; the seat is 1 in both cases.
        const QString refusal = QStringLiteral(
            "duplicate key value violates unique constraint \"tickets_seat_id_event_datetime_key\"\n"
            "Key (seat_id, event_datetime)=(1, %1) already exists.");
        QTest::newRow("added twice") << false << QDateTime(QDate(2025, 6, 1), QTime(19, 0))
                                     << refusal.arg("2025-06-01 19:00:00");
        // Ticket 1 already holds seat 1 on 1 May at 19:00, and ticket 5 is moved onto it.
        QTest::newRow("edited onto a taken seat") << true << QDateTime(QDate(2025, 5, 1), QTime(19, 0))
                                                  << refusal.arg("2025-05-01 19:00:00");
    }

    void seat_taken_at_that_time()
    {
        QFETCH(bool, edit);
        QFETCH(QDateTime, when);
        QFETCH(QString, refusal);
        // Hall "Большой" starts at seat 1.
        const auto save_on_seat_1 = [when] {
            when_open<TicketDialog>([when](TicketDialog& dialog) {
                dialog.hall_cb->setCurrentText(QStringLiteral("Большой"));
                dialog.dt_edit->setDateTime(when);
                press(dialog, QDialogButtonBox::Save);
            });
        };
        // The add case first has to occupy the seat itself. This first save must succeed, so that
        // the refusal below can only come from the second.
        if (!edit) {
            save_on_seat_1();
            tab_->btn_add->click();
            QVERIFY(MessageBox::shown().empty());
        }
        // One string for all tickets plus the audit count. The ORDER BY fixes the sequence, so
        // equal data gives equal text.
        const QString every_ticket = QStringLiteral(
            "SELECT string_agg(concat_ws(' ', ticket_id, show_id, seat_id, event_datetime, price, status), ','"
            " ORDER BY ticket_id) || ' | ' || (SELECT count(*) FROM audit_log) FROM tickets");
        // Taken after the first add, so the comparison covers only the refused save.
        const QString before = scalar(db_->admin(), every_ticket);
        const QStringList listed = listed_ids(*tab_);

        save_on_seat_1();
        // Adding needs no selection; the row is chosen in both cases to check that it is still
        // current afterwards.
        select_ticket(*tab_, "5");
        if (edit)
            tab_->btn_edit->click();
        else
            tab_->btn_add->click();
        QCOMPARE(boxes(), std::vector{error_box(refusal)});
        QCOMPARE(scalar(db_->admin(), every_ticket), before);
        // The list is not reloaded: its rows and current row stay.
        QCOMPARE(listed_ids(*tab_), listed);
        QCOMPARE(tab_->table->currentRow(), row_of(*tab_, "5"));
    }

    void dialog_failures_are_reported()
    {
        auto opened = std::make_shared<int>(0);
        // Closes and counts any dialog. None is expected, but one that opened would otherwise wait
        // for input forever.
        const auto reject_any = [opened] {
            when_open<QDialog>([opened](QDialog& dialog) {
                ++*opened;
                dialog.reject();
            });
        };

        // A price cell that is not a number.
        select_ticket(*tab_, "1");
        // The price text is parsed before the editor opens, so a bad cell ends in an error box and
        // no dialog.
        tab_->table->item(row_of(*tab_, "1"), 7)->setText(QStringLiteral("n/a"));
        reject_any();
        tab_->btn_edit->click();
        QCOMPARE(boxes(), std::vector{error_box("Цена «n/a» не является числом.")});

        // A list query of the editor, the buyer list of the sale.
        db_->admin().execute(QStringLiteral("REVOKE SELECT ON halls, users FROM ticket_office"));
        for (QPushButton* button : {tab_->btn_add, tab_->btn_sell}) {
            MessageBox::clear_shown();
            // Selling needs a current row, and ticket 5 still has its price cell intact.
            select_ticket(*tab_, "5");
            reject_any();
            button->click();
            // Fires the timers that found no dialog, so they cannot act in the next round and the
            // count is complete.
            QCoreApplication::processEvents();
            QCOMPARE(boxes().size(), std::size_t{1});
            // The two buttons run into different tables, so only the common beginning of the
            // message is compared.
            QVERIFY(boxes().front().text.startsWith("permission denied for table "));
        }
        QCOMPARE(*opened, 0);
        QCOMPARE(listed_ids(*tab_).size(), 5);

        // A seat reload after the dialog opened.
        MessageBox::clear_shown();
        db_->admin().execute(QStringLiteral("GRANT SELECT ON halls TO ticket_office"));
        // Built while seats are still readable, so the only failure is the reload triggered by the
        // hall change below.
        TicketDialog dialog(*office_, std::nullopt);
        db_->admin().execute(QStringLiteral("REVOKE SELECT ON seats FROM ticket_office"));
        dialog.hall_cb->setCurrentText(QStringLiteral("Малый"));
        QCOMPARE(boxes(), std::vector{error_box("permission denied for table seats")});
        // The seats of the previous hall are gone too; otherwise a seat from the wrong hall could
        // be saved.
        QCOMPARE(dialog.seat_cb->count(), 0);
    }

    void export_writes_the_list()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tickets.csv"));
        // Stands in for the file dialog and has to be set before the click.
        MessageBox::set_next_save_path(path);
        tab_->btn_export->click();
        QFile file(path);
        // Opened without text mode, so the line ends arrive as written and the split checks for CR
        // LF.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.at(0), "ID;Спектакль;Дата/время;Зал;Ряд;Место;Категория;Цена ₽;Статус");
        QCOMPARE(lines.at(1), "5;Чайка;2025-05-04 18:30:00;Малый;1;2;ложа;900.00;доступен");
    }

private:
    // Declared before tab_, because members are destroyed in reverse order and the tab must go
    // before the connection it uses.
    std::unique_ptr<Database> office_;
    std::unique_ptr<TicketsTab> tab_;
};

// Creates the QApplication that the widgets and the timers need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TicketsTabTest)
#include "test_tickets_tab.moc"
