// The sales list: its joins, search, order, cells and total line against a real server.
#include "tests/reports/tab_support.h"
#include "tests/support/test_database.h"

#include "presentation/message_box.h"
#include "presentation/money.h"
#include "workspace/sales_tab.h"

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <memory>

namespace {

// Checks the sales list as its user sees it: cells, row order, search results and the total line,
// after loading and after pressing the find button. init fills a small database by SQL, connects
// office_ and builds the tab on it; cleanup undoes this in reverse. Data and rights are changed
// through the admin connection behind the tab's back, so the tests can tell when the tab reads
// again. The last test uses a second database with the demo content and a tab of its own.
const QStringList HEADERS = {"ID продажи", "Покупатель", "Email", "Спектакль", "Дата показа",
                             "Цена ₽", "Оплачено ₽", "Способ", "Дата продажи"};

}  // namespace

class SalesTabTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MessageBox::intercept(); }

    // A fresh database and tab for every test, so none sees the sales or searches of another.
    void init()
    {
        MessageBox::clear_shown();
        db_ = std::make_unique<TestDatabase>();
        Database& admin = db_->admin();
        // Sales 1, 2 and 4 have times out of step with their ids and sale 3 has none, so order by
        // id and order by time differ. Ticket 5 stays without a sale for the test that adds one.
        for (const char* sql : {
                 "INSERT INTO halls (hall_id, name) VALUES (1, 'Зал')",
                 "INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category)"
                 " SELECT n, 1, 1, n, 'партер' FROM generate_series(1, 5) n",
                 "INSERT INTO shows (show_id, title) VALUES (1, 'Чайка'), (2, 'Гамлет')",
                 "INSERT INTO accounting (accounting_id, manager_name) VALUES (1, 'Кассир')",
                 "INSERT INTO users (user_id, last_name, name, mid_name, email, password_hash, role) VALUES"
                 " (1, 'Орлова', 'Вера', 'Павловна', 'vera@mail.test', 'x', 'buyer'),"
                 " (2, 'Кузнецов', 'Глеб', NULL, 'gleb@mail.test', 'x', 'buyer'),"
                 " (3, 'Зайцев', 'Лев', 'Маркович', 'lev.z@mail.test', 'x', 'buyer')",
                 "INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) VALUES"
                 " (1, 1, 1, 1, '2025-04-10 19:00', 500.00, 'продан'),"
                 " (2, 2, 2, 1, '2025-04-11 19:00', 750.00, 'продан'),"
                 " (3, 1, 3, 1, '2025-04-12 19:00', 300.00, 'продан'),"
                 " (4, 2, 4, 1, '2025-04-13 19:30', 1234.50, 'продан'),"
                 " (5, 1, 5, 1, '2025-04-14 19:00', 200.00, 'продан')",
                 // The contract allows a sale without a recorded time; this server would refuse one.
                 "ALTER TABLE sales ALTER COLUMN sale_datetime DROP NOT NULL",
                 // Sale ids 1 to 4, in this order.
                 "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid, sale_datetime) VALUES"
                 " (1, 1, 'карта', 500.00, '2025-03-01 10:00'),"
                 " (2, 2, 'наличные', 750.00, '2025-03-02 12:00'),"
                 " (3, 3, 'онлайн', NULL, NULL),"
                 " (4, 1, 'карта', 1234.50, '2025-02-01 09:15:30')",
                 // Repriced after it was sold: the list shows the new price beside the amount paid.
                 "UPDATE tickets SET price = 900.00 WHERE ticket_id = 2",
             })
            admin.execute(QString::fromUtf8(sql));
        QVERIFY(office_.connect(db_->office_config()));
        // The tab fills its list on construction, as the demo test shows with a tab on which
        // show() is not called, so office_ must be connected before this.
        tab_ = std::make_unique<SalesTab>(office_, SignedInUser{});
        tab_->show();
    }

    void first_load_lists_every_sale()
    {
        // The sale without a time comes first, then the others from newest to oldest: 2 March, 1
        // March, 1 February. Sale 2 belongs to the user without a middle name, and its buyer cell
        // is expected empty.
        const std::vector<QStringList> expected = {
            HEADERS,
            {"3", "Зайцев Лев Маркович", "lev.z@mail.test", "Чайка", "2025-04-12 19:00:00", "300.00", "", "онлайн", ""},
            {"2", "", "gleb@mail.test", "Гамлет", "2025-04-11 19:00:00", "900.00", "750.00", "наличные",
             "2025-03-02 12:00:00"},
            {"1", "Орлова Вера Павловна", "vera@mail.test", "Чайка", "2025-04-10 19:00:00", "500.00", "500.00", "карта",
             "2025-03-01 10:00:00"},
            {"4", "Орлова Вера Павловна", "vera@mail.test", "Гамлет", "2025-04-13 19:30:00", "1234.50", "1234.50",
             "карта", "2025-02-01 09:15:30"},
        };
        QCOMPARE(table_texts(tab_->table), expected);
        // Adds what was paid, not the prices: 500.00 + 750.00 + 1234.50. Sale 3 has no amount, so
        // it adds zero but still counts as a record.
        QCOMPARE(tab_->total_lbl->text(), "Итого: 2,484.50 ₽  |  Записей: 4");
    }

    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("sale_ids");
        QTest::addColumn<QString>("total_line");

        QTest::newRow("empty: everything") << "" << QStringList{"3", "2", "1", "4"}
                                           << "Итого: 2,484.50 ₽  |  Записей: 4";
        // A piece from the middle of the name is enough to match. Both sales belong to one buyer:
        // 500.00 + 1234.50 = 1,734.50.
        QTest::newRow("last name") << "рлов" << QStringList{"1", "4"} << "Итого: 1,734.50 ₽  |  Записей: 2";
        QTest::newRow("first name, no middle name") << "Глеб" << QStringList{"2"}
                                                    << "Итого: 750.00 ₽  |  Записей: 1";
        // The total of a list whose one amount is missing is written as 0.00, not left blank.
        QTest::newRow("middle name, amount missing") << "Маркович" << QStringList{"3"}
                                                     << "Итого: 0.00 ₽  |  Записей: 1";
        QTest::newRow("e-mail") << "lev.z@" << QStringList{"3"} << "Итого: 0.00 ₽  |  Записей: 1";
        QTest::newRow("letter case ignored") << "GLEB@MAIL" << QStringList{"2"} << "Итого: 750.00 ₽  |  Записей: 1";
        QTest::newRow("show title not searched") << "Чайка" << QStringList{} << "Итого: 0.00 ₽  |  Записей: 0";
        // Last name and first name are matched each on its own, so text that spans the two finds
        // nothing.
        QTest::newRow("name across two columns") << "Орлова Вера" << QStringList{}
                                                 << "Итого: 0.00 ₽  |  Записей: 0";
        // The search text works as an SQL pattern, where an underscore stands for one character:
        // here it takes the place of the "b" in gleb@.
        QTest::newRow("underscore is a wildcard") << "gle_@" << QStringList{"2"} << "Итого: 750.00 ₽  |  Записей: 1";
    }

    void search()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, sale_ids);
        QFETCH(QString, total_line);
        tab_->search_edit->setText(search);
        press(*tab_, "🔍 Найти");
        QCOMPARE(column(*tab_->table, 0), sale_ids);
        QCOMPARE(tab_->total_lbl->text(), total_line);
    }

    void new_sale_shows_after_find_only()
    {
        tab_->search_edit->clear();
        press(*tab_, "🔍 Найти");
        db_->admin().execute(QStringLiteral("INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                                            " VALUES (5, 1, 'наличные', 200.00)"));
        // The Return key in the search field must not start a search: the fifth sale is already in
        // the database, but the list still has four rows.
        QTest::keyClick(tab_->search_edit, Qt::Key_Return);
        QCOMPARE(tab_->table->rowCount(), 4);
        press(*tab_, "🔍 Найти");
        // Newest first, after the sale without a time.
        QCOMPARE(column(*tab_->table, 3), (QStringList{"Чайка", "Чайка", "Гамлет", "Чайка", "Гамлет"}));
        // The new sale was inserted without a time and so gets the column's default, later than
        // the dates of 2025. That puts it second, after sale 3, and raises the total from 2,484.50
        // by 200.00.
        QCOMPARE(column(*tab_->table, 6).at(1), "200.00");
        QCOMPARE(tab_->total_lbl->text(), "Итого: 2,684.50 ₽  |  Записей: 5");
    }

    void failed_search_keeps_what_was_shown()
    {
        const auto shown = table_texts(tab_->table);
        const QString total = tab_->total_lbl->text();
        db_->admin().execute(QStringLiteral("REVOKE SELECT ON sales FROM ticket_office"));
        // Without the right to read sales, the unfiltered query fails with the same message as the
        // search below.
        const QString error = error_of([this] { office_.get_sales(); });
        MessageBox::clear_shown();
        // A search that succeeded would leave one row, so an unchanged table shows that the failed
        // one did not touch it.
        tab_->search_edit->setText(QStringLiteral("Глеб"));
        press(*tab_, "🔍 Найти");
        db_->admin().execute(QStringLiteral("GRANT SELECT ON sales TO ticket_office"));

        expect_error_box(error, tab_.get());
        // The checks inside expect_error_box return from that helper only, so its failure has to
        // be looked up here.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(table_texts(tab_->table), shown);
        QCOMPARE(tab_->total_lbl->text(), total);
    }

    void demo_sales_all_listed_with_their_total()
    {
        // Declared before office and tab, so it is destroyed after both of them.
        TestDatabase demo(TestDatabase::Content::demo);
        Database office;
        QVERIFY(office.connect(demo.office_config()));
        // The sum is cast to text to be read as a QString below, while count(*) arrives as a
        // 64-bit integer; std::get throws if a cell holds another type.
        const RowRecord expected = demo.admin()
                                       .execute(QStringLiteral("SELECT count(*) AS n, sum(amount_paid)::text AS total"
                                                               " FROM sales"))
                                       .at(0);
        const SalesTab tab(office, SignedInUser{});
        QCOMPARE(tab.table->rowCount(), std::get<std::int64_t>(expected.value("n")));
        // Two empty lists would agree as well. The check also has to come before the total is
        // read, because the sum over no rows is NULL, not text.
        QVERIFY(tab.table->rowCount() > 0);
        // Uses the same formatter as the tab, so this compares the amount and the count; how money
        // is written is tested elsewhere.
        QCOMPARE(tab.total_lbl->text(),
                 QStringLiteral("Итого: %1  |  Записей: %2")
                     .arg(format_money(std::get<QString>(expected.value("total")).toDouble()))
                     .arg(tab.table->rowCount()));
    }

    void cleanup()
    {
        // Reverse of init: the tab first, then the connection it works through, then the database.
        tab_.reset();
        office_.disconnect();
        db_.reset();
    }

private:
    std::unique_ptr<TestDatabase> db_;
    Database office_;
    std::unique_ptr<SalesTab> tab_;
};

QTEST_MAIN(SalesTabTest)
#include "test_sales_tab.moc"
