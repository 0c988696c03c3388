// The revenue report and the audit log report against a real server.
#include "tests/reports/tab_support.h"
#include "tests/support/test_database.h"

#include "presentation/message_box.h"
#include "workspace/reports_tab.h"

#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

// Drives the reports tab by its button texts and compares the table, the summary line and the
// exported CSV with rows written straight into a database. Before each test init builds the
// database, the office connection and the tab, in that order, and cleanup takes them down in
// reverse. The tests change data and rights through the admin connection, while the tab reads
// through office_. Message boxes are recorded in a list shared by the whole program, so it is
// emptied before a box is expected.
const QStringList REVENUE_HEADERS = {"Спектакль", "Продано", "Выручка ₽"};
const QStringList AUDIT_HEADERS = {"ID", "Таблица", "Операция", "Пользователь", "Дата/время"};

// table_texts puts the header row first, before the data rows.
QStringList headers(const QTableWidget& table) { return table_texts(&table).front(); }

}  // namespace

class ReportsTabTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Done once for the whole program: the tests read boxes from MessageBox::shown() and set
        // the export path in advance, with nobody there to answer a dialog.
        MessageBox::intercept();
        QVERIFY(dir_.isValid());
    }

    // A fresh database and tab for every test, so none sees the report or the sales of another.
    void init()
    {
        // The list outlives a test, and expect_error_box wants exactly one box in it.
        MessageBox::clear_shown();
        db_ = std::make_unique<TestDatabase>();
        Database& admin = db_->admin();
        // Rows go in after those they refer to. Tickets 1 to 8 belong to shows 1, 2, 2, 3, 4, 4, 5
        // and 3; tickets 7 and 8 are marked as sold but have no row in sales, so a report that
        // counted by status would give other numbers.
        for (const char* sql : {
                 "INSERT INTO halls (hall_id, name) VALUES (1, 'Зал')",
                 "INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category)"
                 " SELECT n, 1, 1, n, 'партер' FROM generate_series(1, 10) n",
                 // Two productions share a title; one show has sales but no amounts; one has no sales.
                 "INSERT INTO shows (show_id, title) VALUES"
                 " (1, 'Чайка'), (2, 'Чайка'), (3, 'Гамлет'), (4, 'Буря'), (5, 'Без продаж')",
                 "INSERT INTO accounting (accounting_id, manager_name) VALUES (1, 'Кассир')",
                 "INSERT INTO users (user_id, last_name, name, email, password_hash, role)"
                 " VALUES (1, 'Орлова', 'Вера', 'vera@mail.test', 'x', 'buyer')",
                 "INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status)"
                 " SELECT n, (ARRAY[1, 2, 2, 3, 4, 4, 5, 3])[n], n, 1, '2025-04-10 19:00', 100, 'продан'"
                 " FROM generate_series(1, 8) n",
                 "INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES"
                 " (1, 1, 'карта', 500.00), (2, 1, 'карта', 300.50), (3, 1, 'карта', NULL),"
                 " (4, 1, 'онлайн', 1000.00), (5, 1, 'карта', NULL), (6, 1, 'наличные', NULL)",
             })
            admin.execute(QString::fromUtf8(sql));
        QVERIFY(office_.connect(db_->office_config()));
        tab_ = std::make_unique<ReportsTab>(office_);
    }

    void starts_empty_and_exports_its_headers()
    {
        // The header before the first report says "Продано билетов", unlike the report's own
        // "Продано", so REVENUE_HEADERS does not fit here.
        QCOMPARE(table_texts(tab_->report_table),
                 (std::vector<QStringList>{{"Спектакль", "Продано билетов", "Выручка ₽"}}));
        QCOMPARE(tab_->summary_lbl->text(), "");
        // The file begins with the UTF-8 byte order mark, parts its cells with semicolons and ends
        // each line, the last one too, with CR LF.
        QCOMPARE(export_bytes(), QByteArray("\xEF\xBB\xBF") + "Спектакль;Продано билетов;Выручка ₽\r\n");
    }

    void revenue_by_title()
    {
        press(*tab_, "📊 Выручка по спектаклям");
        // Rows are grouped and ordered by title. The two "Чайка" shows merge into 3 sales and
        // 500.00 + 300.50 = 800.50, the missing amount adding nothing. "Буря" has two sales
        // without amounts, so its revenue is empty rather than zero, and a show without sales has
        // no row.
        const std::vector<QStringList> expected = {
            REVENUE_HEADERS,
            {"Буря", "2", ""},
            {"Гамлет", "1", "1000.00"},
            {"Чайка", "3", "800.50"},
        };
        QCOMPARE(table_texts(tab_->report_table), expected);
        // 1000.00 + 800.50, with the empty cell counted as zero. The thousands comma belongs to
        // this line; cells and CSV hold the plain 1000.00.
        QCOMPARE(tab_->summary_lbl->text(), "Общая выручка: 1,800.50 ₽");
        QCOMPARE(export_bytes(), QByteArray("\xEF\xBB\xBF") +
                                     "Спектакль;Продано;Выручка ₽\r\nБуря;2;\r\nГамлет;1;1000.00\r\nЧайка;3;800.50\r\n");
    }

    void audit_keeps_the_latest_fifty()
    {
        Database& admin = db_->admin();
        // Filling the tables in init can leave audit entries of its own, so the log is emptied to
        // make its contents known exactly.
        admin.execute(QStringLiteral("DELETE FROM audit_log"));
        // This server always stamps an entry; the contract allows one without a time.
        admin.execute(QStringLiteral("ALTER TABLE audit_log ALTER COLUMN changed_at DROP NOT NULL"));
        // Ids 1..60 get the minutes 37*id mod 60, a permutation, so id order is not time order.
        admin.execute(QStringLiteral(
            "INSERT INTO audit_log (log_id, table_name, operation, changed_by, changed_at)"
            " SELECT n, 'tickets', 'UPDATE', 'kassa', timestamptz '2025-01-01 00:00+00' + (n * 37 % 60) * interval '1 minute'"
            " FROM generate_series(1, 60) n"));
        admin.execute(QStringLiteral("INSERT INTO audit_log (log_id, table_name, operation, changed_by, changed_at)"
                                     " VALUES (61, 'sales', 'INSERT', 'kassa', NULL), (62, 'sales', 'INSERT', 'kassa', NULL)"));
        // Rows inserted with given ids do not advance the sequence. Set to 62, it hands out 63
        // next instead of an id already taken.
        admin.execute(QStringLiteral("SELECT setval(pg_get_serial_sequence('audit_log', 'log_id'), 62)"));

        press(*tab_, "📋 Журнал аудита");
        QCOMPARE(headers(*tab_->report_table), AUDIT_HEADERS);
        QCOMPARE(tab_->summary_lbl->text(), "Записей в журнале: 50");
        const QStringList ids = column(*tab_->report_table, 0);
        QCOMPARE(ids.size(), 50);
        // Entries without a time first, in either order; then minutes 59 down to 12.
        QCOMPARE((QSet<QString>{ids[0], ids[1]}), (QSet<QString>{"61", "62"}));
        QCOMPARE(column(*tab_->report_table, 4).mid(0, 2), (QStringList{"", ""}));
        // Rebuilds the expected order from the same formula. Minute 59 comes from id 47, since 47
        // * 37 = 1739 = 28 * 60 + 59. The 48 minutes from 59 to 12 and the two entries without a
        // time make up the fifty.
        QStringList latest;
        for (int minute = 59; minute >= 12; --minute) {
            for (int id = 1; id <= 60; ++id) {
                if (id * 37 % 60 == minute)
                    latest << QString::number(id);
            }
        }
        QCOMPARE(ids.mid(2), latest);
        QCOMPARE(tab_->report_table->item(2, 1)->text(), "tickets");
        QCOMPARE(tab_->report_table->item(2, 2)->text(), "UPDATE");
        QCOMPARE(tab_->report_table->item(2, 3)->text(), "kassa");
        QVERIFY(export_bytes().startsWith(QByteArray("\xEF\xBB\xBF") + "ID;Таблица;Операция;Пользователь;Дата/время\r\n"));
    }

    void revenue_after_audit_has_three_columns_and_fresh_rows()
    {
        // The audit report leaves five columns behind, which the revenue report then has to cut to
        // three.
        press(*tab_, "📋 Журнал аудита");
        QCOMPARE(tab_->report_table->columnCount(), 5);
        // Ticket 8 belongs to "Гамлет", which goes from 1 sale to 2 and from 1000.00 to 1099.50;
        // the total becomes 1,900.00.
        db_->admin().execute(QStringLiteral("INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                                            " VALUES (8, 1, 'карта', 99.50)"));
        press(*tab_, "📊 Выручка по спектаклям");
        QCOMPARE(headers(*tab_->report_table), REVENUE_HEADERS);
        QCOMPARE(column(*tab_->report_table, 0), (QStringList{"Буря", "Гамлет", "Чайка"}));
        QCOMPARE(column(*tab_->report_table, 1), (QStringList{"2", "2", "3"}));
        QCOMPARE(column(*tab_->report_table, 2), (QStringList{"", "1099.50", "800.50"}));
        QCOMPARE(tab_->summary_lbl->text(), "Общая выручка: 1,900.00 ₽");
        // Again, now that the sale's audit entry is there: the newest, so the first.
        press(*tab_, "📋 Журнал аудита");
        QCOMPARE(tab_->report_table->item(0, 1)->text(), "sales");
        QCOMPARE(tab_->report_table->item(0, 2)->text(), "INSERT");
    }

    void failed_report_keeps_what_was_shown_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("table");
        QTest::newRow("revenue") << "📊 Выручка по спектаклям" << "sales";
        QTest::newRow("audit") << "📋 Журнал аудита" << "audit_log";
    }

    void failed_report_keeps_what_was_shown()
    {
        QFETCH(QString, button);
        QFETCH(QString, table);
        // A report that succeeds first, so that there is something on screen to keep.
        press(*tab_, "📊 Выручка по спектаклям");
        const auto shown = table_texts(tab_->report_table);
        const QString summary = tab_->summary_lbl->text();
        // Taking away the right to read makes the query fail while the connection stays open. A
        // table name cannot be a bound parameter, so it is put into the text.
        db_->admin().execute(QStringLiteral("REVOKE SELECT ON %1 FROM ticket_office").arg(table));
        // The same query run directly gives the text expected in the box, so the server's wording
        // is not written out here.
        const QString error = error_of([this, &button] {
            button.startsWith("📊") ? office_.revenue_by_show() : office_.get_audit_log();
        });
        MessageBox::clear_shown();
        press(*tab_, button);
        // Given back before the first check that can leave the function.
        db_->admin().execute(QStringLiteral("GRANT SELECT ON %1 TO ticket_office").arg(table));

        expect_error_box(error, tab_.get());
        // A failed QCOMPARE inside expect_error_box returns from that helper alone, so the test
        // has to stop itself.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(table_texts(tab_->report_table), shown);
        QCOMPARE(tab_->summary_lbl->text(), summary);
    }

    void cleanup()
    {
        // The tab works through office_, and office_ is connected to the database, so they go in
        // this order. Qt Test calls this after a failed test too.
        tab_.reset();
        office_.disconnect();
        db_.reset();
    }

private:
    // Presses the export button and reads back the file it wrote.
    QByteArray export_bytes()
    {
        const QString path = dir_.filePath(QStringLiteral("report.csv"));
        // Without this, an export that wrote nothing could pass on the file of an earlier one.
        QFile::remove(path);
        MessageBox::set_next_save_path(path);
        press(*tab_, "📤 Экспорт CSV");
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // One directory serves the whole run, since report.csv is removed before each export.
    QTemporaryDir dir_;
    std::unique_ptr<TestDatabase> db_;
    Database office_;
    std::unique_ptr<ReportsTab> tab_;
};

QTEST_MAIN(ReportsTabTest)
#include "test_reports_tab.moc"
