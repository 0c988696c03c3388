#include "presentation/result_table.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <memory>

// Under AddressSanitizer its own allocator serves the heap, and only it can tell what is in use.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_FROM_SANITIZER 1
#endif
#endif
#ifdef HEAP_FROM_SANITIZER
// From the sanitizer's allocator interface, whose header not every compiler ships.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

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

// Bytes of the heap that the program holds now.
std::size_t heap_in_use()
{
#ifdef HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace

using Values = std::vector<Value>;
Q_DECLARE_METATYPE(Values)

class TestResultTable : public QObject {
    Q_OBJECT

private slots:
    void make_table_settings();
    void fill_shows_values_by_key();
    void fill_replaces_earlier_rows_data();
    void fill_replaces_earlier_rows();
    void refill_leaves_no_selection_anchor();
    void narrowing_gives_the_heap_back();
    void rows_with_different_labels();
    void alike_values_keep_their_own_text_data();
    void alike_values_keep_their_own_text();
    void filled_cells_behave_as_items();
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

// A refill reuses the cells of rows that stay; what shows must be as if the table had
// been emptied first, whatever was done to the old cells meanwhile.
void TestResultTable::fill_replaces_earlier_rows_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("fewer rows") << 40 << 2;
    QTest::newRow("as many rows") << 40 << 40;
    QTest::newRow("more rows") << 40 << 60;
    QTest::newRow("no rows") << 40 << 0;
    QTest::newRow("from none") << 0 << 3;
    // Half a million cells and more narrowed to a few: the table's memory is rebuilt.
    QTest::newRow("far fewer rows than a large table") << 260'000 << 5;
}

void TestResultTable::fill_replaces_earlier_rows()
{
    QFETCH(int, before);
    QFETCH(int, after);
    const auto numbered = [](int count, const QString& name) {
        std::vector<std::vector<Value>> values;
        for (int i = 0; i < count; ++i)
            values.push_back({std::int64_t(i), i % 2 ? Value(QString()) : Value(name + QString::number(i))});
        return make_rows({"id", "name"}, values);
    };
    std::unique_ptr<QTableWidget> table(make_table({"ID", "Имя"}));
    table->resize(300, 200);
    table->show();
    const QStringList keys{"id", "name"};
    fill_table(table.get(), numbered(before, "старое "), keys);
    QCoreApplication::processEvents();  // the view lays out the rows and sizes its scroll bar
    if (before > 0) {
        table->selectRow(1);
        table->scrollToBottom();
        table->item(0, 1)->setToolTip("подсказка");
        table->item(1, 0)->setFlags(Qt::ItemIsEnabled);
        table->setItem(2, 1, new QTableWidgetItem("чужая"));
        table->item(3, 1)->setText("изменено");
    }
    const int scrolled = table->verticalScrollBar()->value();
    QVERIFY(before == 0 || scrolled > 0);

    fill_table(table.get(), numbered(after, "новое "), keys);
    QCoreApplication::processEvents();

    QCOMPARE(table->rowCount(), after);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Имя"));
    for (int r = 0; r < after; ++r) {
        QCOMPARE(row_texts(*table, r), (QStringList{QString::number(r), r % 2 ? QString() : "новое " + QString::number(r)}));
        for (int c = 0; c < 2; ++c) {
            const QTableWidgetItem* cell = table->item(r, c);
            QCOMPARE(cell->toolTip(), QString());
            QCOMPARE(cell->flags(), QTableWidgetItem().flags());
            QCOMPARE(table->model()->data(table->model()->index(r, c)), cell->data(Qt::DisplayRole));
        }
    }
    QVERIFY(table->selectedItems().isEmpty());
    QCOMPARE(table->currentRow(), -1);
    // The list stays where it was scrolled to, as far as the new rows reach.
    QCOMPARE(table->verticalScrollBar()->value(), std::min(scrolled, table->verticalScrollBar()->maximum()));
}

// A search that narrows a large list gives back the heap that the list's index of cells
// took: one pointer a cell. Qt's headers keep a little of their own per former row.
void TestResultTable::narrowing_gives_the_heap_back()
{
    constexpr int COLUMNS = 10;
    constexpr int LARGE_ROWS = 52'000;  // more cells than a large table has
    QStringList keys;
    for (int c = 0; c < COLUMNS; ++c)
        keys << QStringLiteral("c%1").arg(c);
    const auto rows_of = [&](int count) {
        std::vector<std::vector<Value>> values(static_cast<std::size_t>(count), std::vector<Value>(COLUMNS, std::int64_t(7)));
        return make_rows(keys, values);
    };
    std::unique_ptr<QTableWidget> table(make_table(keys));
    fill_table(table.get(), rows_of(5), keys);
    const std::size_t before = heap_in_use();

    fill_table(table.get(), rows_of(LARGE_ROWS), keys);
    QVERIFY(heap_in_use() > before + std::size_t{8} * COLUMNS * LARGE_ROWS);
    fill_table(table.get(), rows_of(5), keys);

    const std::size_t kept = heap_in_use() - std::min(heap_in_use(), before);
    QVERIFY2(kept < std::size_t{4} * COLUMNS * LARGE_ROWS, qPrintable(QStringLiteral("%1 bytes kept").arg(kept)));
}

// A shift-click after a refill selects what it selects in a table that was filled and
// never clicked: the row clicked before the refill is no anchor any more.
void TestResultTable::refill_leaves_no_selection_anchor()
{
    const auto ten_rows = [] {
        std::vector<std::vector<Value>> values;
        for (int i = 0; i < 10; ++i)
            values.push_back({std::int64_t(i)});
        return make_rows({"id"}, values);
    };
    const auto click = [](QTableWidget& table, int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers,
                          table.visualRect(table.model()->index(row, 0)).center());
    };
    const auto selected_rows = [](const QTableWidget& table) {
        QList<int> rows;
        for (const QModelIndex& index : table.selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    std::unique_ptr<QTableWidget> fresh(make_table({"ID"}));
    std::unique_ptr<QTableWidget> refilled(make_table({"ID"}));
    for (QTableWidget* table : {fresh.get(), refilled.get()}) {
        table->resize(200, 400);
        table->show();
        fill_table(table, ten_rows(), {"id"});
    }
    click(*refilled, 1, Qt::NoModifier);
    QCOMPARE(selected_rows(*refilled), QList<int>{1});
    fill_table(refilled.get(), ten_rows(), {"id"});

    click(*fresh, 3, Qt::ShiftModifier);
    click(*refilled, 3, Qt::ShiftModifier);
    QVERIFY(!selected_rows(*fresh).isEmpty());
    QCOMPARE(selected_rows(*refilled), selected_rows(*fresh));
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

// Cells repeat texts down a column; values that compare equal or look alike must still
// each show their own text, also after a column stopped sharing texts.
void TestResultTable::alike_values_keep_their_own_text_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<QStringList>("expected");

    const QDate day(2024, 3, 5);
    const std::int64_t seven_pm = std::int64_t(19) * 3600 * 1000000;
    QTest::newRow("zero and negative zero") << Values{0.0, -0.0, 0.0, -0.0}
                                            << QStringList{"0.0", "-0.0", "0.0", "-0.0"};
    QTest::newRow("one of every kind") << Values{std::int64_t(1), 1.0, Decimal{"1"}, true, QString("1"), std::int64_t(1)}
                                       << QStringList{"1", "1.0", "1", "True", "1", "1"};
    QTest::newRow("decimal places") << Values{Decimal{"250.00"}, Decimal{"250.0"}, Decimal{"250.00"}}
                                    << QStringList{"250.00", "250.0", "250.00"};
    QTest::newRow("half a second apart")
        << Values{Timestamp{day, seven_pm, Infinity::none}, Timestamp{day, seven_pm + 500000, Infinity::none},
                  Timestamp{day, seven_pm, Infinity::none}}
        << QStringList{"2024-03-05 19:00:00", "2024-03-05 19:00:00.500000", "2024-03-05 19:00:00"};
    QTest::newRow("same wall clock, other offset")
        << Values{TimestampTz{day, seven_pm, 3 * 3600, Infinity::none}, TimestampTz{day, seven_pm, 0, Infinity::none}}
        << QStringList{"2024-03-05 19:00:00+03:00", "2024-03-05 19:00:00+00:00"};
    QTest::newRow("infinities") << Values{Date{{}, Infinity::positive}, Date{{}, Infinity::negative}, Date{day, Infinity::none}}
                                << QStringList{"infinity", "-infinity", "2024-03-05"};
    QTest::newRow("null and empty text") << Values{std::monostate{}, QString(""), QString("a"), std::monostate{}}
                                         << QStringList{"", "", "a", ""};

    // Long columns: distinct values first, then repeats of the first ones.
    Values ids;
    QStringList id_texts;
    for (int i = 0; i < 6000; ++i) {
        ids.push_back(std::int64_t(i < 5000 ? i : i % 10));
        id_texts << QString::number(i < 5000 ? i : i % 10);
    }
    QTest::newRow("ids, then repeats") << ids << id_texts;
    Values names;
    QStringList name_texts;
    for (int i = 0; i < 6000; ++i) {
        const QString name = i % 2 ? QStringLiteral("зал %1").arg(i < 4000 ? i : i % 3) : QStringLiteral("партер");
        names.push_back(name);
        name_texts << name;
    }
    QTest::newRow("texts, half of them new") << names << name_texts;
    // Once a column stopped sharing, only a run of one value shares its text.
    Values runs(ids.begin(), ids.begin() + 5000);
    QStringList run_texts = id_texts.mid(0, 5000);
    for (const auto& [value, text] : std::vector<std::pair<Value, QString>>{
             {0.0, "0.0"}, {-0.0, "-0.0"}, {-0.0, "-0.0"}, {Decimal{"1"}, "1"}, {Decimal{"1.0"}, "1.0"},
             {Decimal{"1.0"}, "1.0"}, {QString("1.0"), "1.0"}, {std::monostate{}, ""}, {QString(""), ""}}) {
        runs.push_back(value);
        run_texts << text;
    }
    QTest::newRow("runs after the column stopped sharing") << runs << run_texts;
}

void TestResultTable::alike_values_keep_their_own_text()
{
    QFETCH(Values, values);
    QFETCH(QStringList, expected);
    std::vector<std::vector<Value>> records;
    for (const Value& value : values)
        records.push_back({value});
    std::unique_ptr<QTableWidget> table(make_table({"V"}));

    fill_table(table.get(), make_rows({"v"}, records), {"v"});

    QStringList shown;
    for (int r = 0; r < table->rowCount(); ++r)
        shown << table->item(r, 0)->text();
    QCOMPARE(shown, expected);
}

// A filled cell reads, copies and changes like any item, and the view hears of changes.
void TestResultTable::filled_cells_behave_as_items()
{
    std::unique_ptr<QTableWidget> table(make_table({"ID", "Имя"}));
    fill_table(table.get(), make_rows({"id", "name"}, {{std::int64_t(7), QString("Анна")}, {std::int64_t(8), {}}}),
               {"id", "name"});
    QVERIFY(!table->model()->signalsBlocked());
    QTableWidgetItem* cell = table->item(0, 1);
    QCOMPARE(cell->data(Qt::EditRole).toString(), QString("Анна"));
    QCOMPARE(table->model()->data(table->model()->index(0, 0)).toString(), QString("7"));
    QCOMPARE(table->item(1, 1)->text(), QString());
    const std::unique_ptr<QTableWidgetItem> copy(cell->clone());
    QCOMPARE(copy->text(), QString("Анна"));

    QSignalSpy changed(table.get(), &QTableWidget::itemChanged);
    cell->setToolTip("подсказка");
    QCOMPARE(cell->text(), QString("Анна"));
    cell->setText("Борис");
    QCOMPARE(cell->text(), QString("Борис"));
    QCOMPARE(cell->data(Qt::EditRole).toString(), QString("Борис"));
    QCOMPARE(copy->text(), QString("Анна"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(table_texts(table.get()).at(1), (QStringList{"7", "Борис"}));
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
