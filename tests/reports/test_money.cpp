// The money totals under the sales list and the revenue report.
#include "presentation/money.h"

#include <QTest>

// Compares formatted amounts with a table of expected texts and checks the column sum over rows
// built by hand, with no database. Qt Test runs format_money once for each row that
// format_money_data adds. The sum test then passes its result through the same formatter, joining
// the two halves.
class MoneyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void format_money_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");

        QTest::newRow("zero") << 0.0 << "0.00 ₽";
        QTest::newRow("whole") << 12.0 << "12.00 ₽";
        QTest::newRow("three digits, no comma") << 999.5 << "999.50 ₽";
        QTest::newRow("thousands") << 1234.5 << "1,234.50 ₽";
        QTest::newRow("exact thousand") << 1000.0 << "1,000.00 ₽";
        QTest::newRow("millions") << 1234567.5 << "1,234,567.50 ₽";
        QTest::newRow("six-digit group") << 123456.0 << "123,456.00 ₽";
        QTest::newRow("billions") << 9876543210.25 << "9,876,543,210.25 ₽";
        QTest::newRow("negative") << -1234.5 << "-1,234.50 ₽";
        QTest::newRow("negative small") << -0.5 << "-0.50 ₽";
        // Negative zero equals zero but keeps its sign bit, so a plain conversion would print a
        // minus.
        QTest::newRow("negative zero") << -0.0 << "0.00 ₽";
        QTest::newRow("negative rounding to zero") << -0.004 << "0.00 ₽";
        QTest::newRow("float sum noise") << 0.1 + 0.2 << "0.30 ₽";
        QTest::newRow("noise just below a cent") << 1234.4999999999 << "1,234.50 ₽";
        // Halves: the double's own value decides, and an exact tie goes away from zero.
        QTest::newRow("exact half cent") << 0.125 << "0.13 ₽";
        QTest::newRow("negative exact half cent") << -0.125 << "-0.13 ₽";
        QTest::newRow("1.005 is stored below the half") << 1.005 << "1.00 ₽";
        // Rounding has to come before grouping: 999999.996 becomes 1000000.00, which has a seventh
        // digit and so a second comma.
        QTest::newRow("carry into a new group") << 999999.996 << "1,000,000.00 ₽";
    }

    void format_money()
    {
        QFETCH(double, amount);
        QFETCH(QString, text);
        // Inside the class the bare name finds this test slot, so the leading colons are needed to
        // reach the free function.
        QCOMPARE(::format_money(amount), text);
    }

    void sum_amounts_counts_null_as_zero()
    {
        const auto labels = std::make_shared<const QStringList>(QStringList{"title", "revenue"});
        const Rows rows = {
            RowRecord(labels, {QString("a"), Decimal{"1000.25"}}),
            RowRecord(labels, {QString("b"), Value()}),
            RowRecord(labels, {QString("c"), Decimal{"0.10"}}),
            RowRecord(labels, {QString("d"), Decimal{"0.20"}}),
        };
        QCOMPARE(sum_amounts(rows, "revenue"), 1000.25 + 0.0 + 0.1 + 0.2);
        QCOMPARE(::format_money(sum_amounts(rows, "revenue")), "1,000.55 ₽");
        QCOMPARE(sum_amounts({}, "revenue"), 0.0);

        // The key is found again for rows of another label list, or of none.
        Rows mixed = rows;
        // The amount moves from index 1 to index 0, so an index remembered from the first rows
        // would read the text "e" here.
        const auto swapped = std::make_shared<const QStringList>(QStringList{"revenue", "title"});
        mixed.emplace_back(swapped, std::vector<Value>{Decimal{"5"}, QString("e")});
        // A row with no labels and no values adds nothing to the sum.
        mixed.emplace_back();
        mixed.emplace_back(labels, std::vector<Value>{QString("f"), Decimal{"7"}});
        QCOMPARE(sum_amounts(mixed, "revenue"), 1000.25 + 0.0 + 0.1 + 0.2 + 5.0 + 7.0);
    }
};

QTEST_GUILESS_MAIN(MoneyTest)
#include "test_money.moc"
