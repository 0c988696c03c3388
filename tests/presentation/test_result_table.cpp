#include "presentation/result_table.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

Rows make_rows(const QStringList& labels, const std::vector<std::vector<Value>>& values)
{
    const auto shared = std::make_shared<const QStringList>(labels);
    Rows rows;
    for (const auto& row : values)
        rows.emplace_back(shared, row);
    return rows;
}

QStringList row_texts(const QTableWidget& table, int row)
{
    QStringList texts;
    for (int c = 0; c < table.columnCount(); ++c) {
        const QTableWidgetItem* item = table.item(row, c);
        texts << (item ? item->text() : QStringLiteral("<no cell>"));
    }
    return texts;
}

}  // namespace

class TestResultTable : public QObject {
    Q_OBJECT

private slots:
    void make_table_settings();
    void fill_shows_values_by_key();
    void fill_replaces_earlier_rows();
    void rows_with_different_labels();
    void table_texts_reads_headers_and_cells();
};

void TestResultTable::make_table_settings()
{
    QWidget parent;
    QTableWidget* table = make_table({"ID", "Статус", "Цена ₽"}, &parent);

    QCOMPARE(table->parent(), &parent);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("ID"));
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QString("Цена ₽"));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QTableWidget().selectionMode());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(!table->alternatingRowColors());
    QVERIFY(!table->isSortingEnabled());
}

void TestResultTable::fill_shows_values_by_key()
{
    std::unique_ptr<QTableWidget> table(make_table({"ID", "Активен", "Комментарий", "Нет такого", "Цена"}));
    // Keys in another order than the select list, and one the result lacks.
    const QStringList keys{"id", "is_active", "note", "missing", "price"};
    const Rows rows = make_rows({"price", "note", "id", "is_active"},
                                {{Decimal{"250.00"}, QString(), std::int64_t(42), true},
                                 {std::monostate{}, QString(" a\nb "), std::int64_t(-7), false}});

    fill_table(table.get(), rows, keys);

    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 5);
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QString("Нет такого"));
    // Null and empty text both give an empty cell; a missing label too, but the cell exists.
    QCOMPARE(row_texts(*table, 0), (QStringList{"42", "True", "", "", "250.00"}));
    QCOMPARE(row_texts(*table, 1), (QStringList{"-7", "False", " a\nb ", "", ""}));
    QVERIFY(table->updatesEnabled());
}

void TestResultTable::fill_replaces_earlier_rows()
{
    std::unique_ptr<QTableWidget> table(make_table({"ID", "Имя"}));
    const QStringList keys{"id", "name"};
    fill_table(table.get(), make_rows({"id", "name"}, {{std::int64_t(1), QString("А")},
                                                       {std::int64_t(2), QString("Б")},
                                                       {std::int64_t(3), QString("В")}}),
               keys);
    table->selectRow(2);

    fill_table(table.get(), make_rows({"id", "name"}, {{std::int64_t(9), QString("Я")}}), keys);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(row_texts(*table, 0), (QStringList{"9", "Я"}));

    fill_table(table.get(), {}, keys);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Имя"));
}

// Keys are looked up once per label list; rows from different lists must not share them.
void TestResultTable::rows_with_different_labels()
{
    std::unique_ptr<QTableWidget> table(make_table({"A", "B"}));
    Rows rows = make_rows({"a", "b"}, {{QString("a1"), QString("b1")}});
    const Rows swapped = make_rows({"b", "a"}, {{QString("b2"), QString("a2")}});
    rows.insert(rows.end(), swapped.begin(), swapped.end());
    rows.emplace_back();  // a record without labels
    rows.push_back(make_rows({"a", "b"}, {{QString("a4"), QString("b4")}}).front());

    fill_table(table.get(), rows, {"a", "b"});

    QCOMPARE(row_texts(*table, 0), (QStringList{"a1", "b1"}));
    QCOMPARE(row_texts(*table, 1), (QStringList{"a2", "b2"}));
    QCOMPARE(row_texts(*table, 2), (QStringList{"", ""}));
    QCOMPARE(row_texts(*table, 3), (QStringList{"a4", "b4"}));
}

void TestResultTable::table_texts_reads_headers_and_cells()
{
    std::unique_ptr<QTableWidget> table(make_table({"ID", "Имя"}));
    table->setRowCount(2);
    table->setItem(0, 0, new QTableWidgetItem("1"));
    table->setItem(0, 1, new QTableWidgetItem("Анна"));
    table->setItem(1, 1, new QTableWidgetItem("Борис"));  // row 1 has no cell in column 0
    table->selectRow(1);

    const std::vector<QStringList> expected{{"ID", "Имя"}, {"1", "Анна"}, {"", "Борис"}};
    QCOMPARE(table_texts(table.get()), expected);
}

QTEST_MAIN(TestResultTable)
#include "test_result_table.moc"
