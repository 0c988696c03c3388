// The ticket list's statement is written so the server can use its indexes; here it must
// return exactly the rows, values and order of the plain form that filters the joined
// columns, on data made to trip a rewrite: null titles and categories, titles and
// categories in other letter cases (Cyrillic included), LIKE's special characters in the
// data and in the search, a show and seat that both match, repeated titles, equal event
// times, every status, and tickets whose show, seat, hall or cashier does not resolve.
#include "tests/support/test_database.h"
#include "tests/tickets/ticket_fixture.h"

#include <QtTest>

#include <memory>

namespace {

// The list as a plain join with the search on the joined columns: the reference.
Statement plain_tickets_list(const QString& search, const QString& status)
{
    QString sql = QStringLiteral(
        "SELECT t.ticket_id, sh.title AS show_title, t.event_datetime, h.name AS hall,"
        " se.row_number, se.seat_number, se.category, t.price, t.status"
        " FROM tickets t"
        " JOIN shows sh ON sh.show_id = t.show_id"
        " JOIN seats se ON se.seat_id = t.seat_id"
        " JOIN halls h ON h.hall_id = se.hall_id"
        " JOIN accounting a ON a.accounting_id = t.accounting_id");
    QStringList conditions;
    Params params;
    if (!search.isEmpty()) {
        const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
        params = {pattern, pattern};
        conditions << QStringLiteral("(sh.title ILIKE $1 OR se.category ILIKE $2)");
    }
    if (!status.isEmpty()) {
        params.push_back(status);
        conditions << QStringLiteral("t.status = $%1").arg(params.size());
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY t.event_datetime DESC, t.ticket_id");
    return {sql, params};
}

// Each row as its labels, value texts and value kinds, so any difference shows in a diff.
QStringList rendered(const Rows& rows)
{
    QStringList lines;
    for (const RowRecord& row : rows) {
        QStringList cells;
        for (int i = 0; i < row.labels().size(); ++i)
            cells << QStringLiteral("%1=%2#%3").arg(row.labels().at(i), value_text(row.at(i))).arg(row.at(i).index());
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

// On top of the ticket fixture and its orphans: nulls where the contract allows a server
// to have them, case and LIKE-character variants, and more ties in the event times.
void add_tricky_rows(Database& admin)
{
    for (const char* sql : {
             "ALTER TABLE shows ALTER COLUMN title DROP NOT NULL",
             "ALTER TABLE seats ALTER COLUMN category DROP NOT NULL",
             "INSERT INTO shows (show_id, title) VALUES"
             " (5, NULL), (6, 'ГРОЗА'), (7, 'гроза'), (8, 'Чайка'), (9, 'a\\b_c%d'), (10, 'Ёжик в тумане')",
             "INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category) VALUES"
             " (9, 1, 3, 1, NULL), (10, 1, 3, 2, 'ЛОЖА'), (11, 2, 3, 3, 'ёлка_\\')",
             "INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) VALUES"
             " (10, 5, 9, 1, '2025-05-03 19:00', 10, 'бронь'),"
             " (11, 6, 10, 2, '2025-05-03 19:00', 20, 'продан'),"
             " (12, 7, 11, 1, '2025-05-03 19:00', 30, 'возврат'),"
             " (13, 8, 5, 2, '2025-05-03 19:00', 40, 'доступен'),"
             " (14, 9, 9, 1, '2025-05-01 19:00', 50, 'доступен'),"
             " (15, 99, 10, 1, '2025-05-02 19:00', 60, 'доступен'),"
             " (16, 10, 11, 2, '2025-05-01 19:00', 70, 'бронь')",
         })
        admin.execute(QString::fromUtf8(sql));
}

}  // namespace

class StatementFormsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        db_ = std::make_unique<TestDatabase>();
        load_ticket_fixture(db_->admin());
        add_orphan_tickets(db_->admin());
        add_tricky_rows(db_->admin());
        QVERIFY(office_.connect(db_->office_config()));
    }

    void tickets_list_matches_plain_form_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("status");
        const QStringList searches{
            "", "Чайка", "чАЙКА", "гроза", "ГРОЗА", "ложа", "ЁЖИК", "ё", "Ё", "%", "_", "\\", "\\\\", "\\_",
            "\\%", "b_c", "a\\\\b", "_%", " ", "нет такого"};
        const QStringList statuses{"", "доступен", "продан", "бронь", "возврат"};
        for (const QString& search : searches)
            for (const QString& status : statuses)
                QTest::addRow("'%s' / '%s'", qPrintable(search), qPrintable(status)) << search << status;
    }

    void tickets_list_matches_plain_form()
    {
        QFETCH(QString, search);
        QFETCH(QString, status);
        const Statement sent = tickets_list(search, status);
        const Statement plain = plain_tickets_list(search, status);
        QCOMPARE(sent.params, plain.params);
        QCOMPARE(rendered(office_.execute(sent.sql, sent.params)), rendered(office_.execute(plain.sql, plain.params)));
    }

    // The data above does reach every kind of row the rewrite could lose or add.
    void fixture_covers_the_cases()
    {
        const auto count = [&](const char* search, const char* status = "") {
            const Statement plain = plain_tickets_list(QString::fromUtf8(search), QString::fromUtf8(status));
            return office_.execute(plain.sql, plain.params).size();
        };
        QCOMPARE(count("Чайка"), std::size_t{3});  // two shows of that title, one of them also on a box seat
        QCOMPARE(count("ложа"), std::size_t{4});   // any case; the orphan of a missing show stays out
        QCOMPARE(count("ё"), std::size_t{2});      // a title with a capital Ё and a category with ё
        QCOMPARE(count("\\_"), std::size_t{4});    // a literal underscore in titles and categories
        QCOMPARE(count("", "бронь"), std::size_t{3});
        QCOMPARE(count(""), std::size_t{11});
    }

private:
    std::unique_ptr<TestDatabase> db_;
    Database office_;
};

QTEST_MAIN(StatementFormsTest)
#include "test_statement_forms.moc"
