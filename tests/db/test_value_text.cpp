// The text form of every kind of value, fed by values the real server produces.
#include "tests/support/test_database.h"

#include <QtTest>

// Checks value_text against a live server: an expression is selected, decoded into a Value and
// turned back into text, which must match a literal or the server's own cast to text. initTestCase
// has to succeed first, because it opens the two sessions that the other slots share, one on a
// plain database and one on a database with odd defaults. The expressions sit in the slots ending
// in _data, and Qt Test runs the slot of the matching name once per row. Long results are also
// checked for storage shared between equal texts.
class ValueTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        db_ = std::make_unique<TestDatabase>();
        QVERIFY(session_.connect(db_->office_config()));
        // A database whose own defaults write dates, intervals and floats differently: the
        // session must fix its forms itself, not trust the server's configuration.
        odd_db_ = std::make_unique<TestDatabase>();
        // ALTER DATABASE SET reaches only sessions that start afterwards, so these commands have
        // to run before odd_session_ connects.
        for (const char* setting : {"datestyle = 'SQL, DMY'", "extra_float_digits = 0", "intervalstyle = 'iso_8601'"})
            TestDatabase::maintenance_command(
                QStringLiteral("ALTER DATABASE \"%1\" SET %2").arg(odd_db_->name(), QString::fromUtf8(setting)));
        QVERIFY(odd_session_.connect(odd_db_->office_config()));
    }

    void server_values_data()
    {
        QTest::addColumn<QString>("timezone");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        const QString utc = QStringLiteral("UTC");
        auto row = [&](const char* name, const QString& tz, const char* expression, const char* expected) {
            QTest::newRow(name) << tz << QString::fromUtf8(expression) << QString::fromUtf8(expected);
        };
        row("int", utc, "42", "42");
        row("smallint negative", utc, "(-7)::smallint", "-7");
        row("bigint max", utc, "9223372036854775807::bigint", "9223372036854775807");
        row("numeric two places", utc, "250::numeric(10,2)", "250.00");
        row("numeric minus half", utc, "(-0.5)::numeric(10,2)", "-0.50");
        // A numeric goes to exponent form once its leading digit stands beyond the sixth decimal
        // place, and its trailing zeros stay: 0.0000001 gives 1E-7, 0.00000010 gives 1.0E-7, while
        // 0.000001 is still written out.
        row("numeric small", utc, "0.0000001::numeric", "1E-7");
        row("numeric small with places", utc, "0.00000010::numeric", "1.0E-7");
        row("numeric millionth", utc, "0.000001::numeric", "0.000001");
        // Zero follows the same limit by its number of places: eight give 0E-8, six stay 0.000000.
        row("numeric zero eight places", utc, "0.00000000::numeric", "0E-8");
        row("numeric zero six places", utc, "0.000000::numeric", "0.000000");
        row("numeric leading zeros", utc, "0.0100::numeric", "0.0100");
        row("numeric large", utc, "123456789012345678901234567890.5::numeric", "123456789012345678901234567890.5");
        row("numeric NaN", utc, "'NaN'::numeric", "NaN");
        row("numeric infinity", utc, "'-Infinity'::numeric", "-Infinity");
        row("float whole", utc, "250::float8", "250.0");
        // The exponent starts at 1e16: 1234567890123456 lies below it and gets .0 to mark a float.
        // At the small end 0.0001 is written out and 0.00001 becomes 1e-05.
        row("float 1e16", utc, "1e16::float8", "1e+16");
        row("float below 1e16", utc, "1234567890123456::float8", "1234567890123456.0");
        row("float small", utc, "1.5e-7::float8", "1.5e-07");
        row("float 1e-05", utc, "0.00001::float8", "1e-05");
        row("float 0.0001", utc, "0.0001::float8", "0.0001");
        row("float shortest", utc, "0.1::float8", "0.1");
        row("float long", utc, "123456789012345678::float8", "1.2345678901234568e+17");
        // The server counts -0 and 0 as equal, so the round trip in server_values cannot notice a
        // lost sign; this text can.
        row("float negative zero", utc, "'-0'::float8", "-0.0");
        row("float inf", utc, "'Infinity'::float8", "inf");
        row("float -inf", utc, "'-Infinity'::float8", "-inf");
        row("float nan", utc, "'NaN'::float8", "nan");
        // Widened to double and printed as one, this real would read 0.10000000149011612.
        row("real", utc, "0.1::real", "0.1");
        row("true", utc, "true", "True");
        row("false", utc, "false", "False");
        row("date", utc, "'2024-03-05'::date", "2024-03-05");
        row("date infinity", utc, "'infinity'::date", "infinity");
        row("date -infinity", utc, "'-infinity'::date", "-infinity");
        row("date BC", utc, "'0044-03-15 BC'::date", "0044-03-15 BC");
        row("timestamp", utc, "'2024-03-05 07:08:09'::timestamp", "2024-03-05 07:08:09");
        // A fraction is written with all six digits or, when it is zero, left out: .5 becomes
        // .500000.
        row("timestamp half second", utc, "'2024-03-05 07:08:09.5'::timestamp", "2024-03-05 07:08:09.500000");
        row("timestamp microsecond", utc, "'2024-03-05 23:59:59.000001'::timestamp", "2024-03-05 23:59:59.000001");
        row("timestamp infinity", utc, "'-infinity'::timestamp", "-infinity");
        row("timestamp BC", utc, "'0044-03-15 10:00:00 BC'::timestamp", "0044-03-15 10:00:00 BC");
        row("timestamp BC with microseconds", utc, "'0044-03-15 10:00:00.25 BC'::timestamp",
            "0044-03-15 10:00:00.250000 BC");
        row("timestamptz at UTC", utc, "'2024-03-05 16:00:00+00'::timestamptz", "2024-03-05 16:00:00+00:00");
        row("timestamptz BC", utc, "'0044-03-15 10:00:00+00 BC'::timestamptz", "0044-03-15 10:00:00+00:00 BC");
        row("timestamptz BC with microseconds", utc, "'0044-03-15 10:00:00.000001+00 BC'::timestamptz",
            "0044-03-15 10:00:00.000001+00:00 BC");
        row("timestamptz east", QStringLiteral("Europe/Moscow"), "'2024-03-05 16:00:00+00'::timestamptz",
            "2024-03-05 19:00:00+03:00");
        // 16:00:00.25 less three and a half hours is 12:30:00.25.
        row("timestamptz west half hour", QStringLiteral("America/St_Johns"),
            "'2024-01-05 16:00:00.25+00'::timestamptz", "2024-01-05 12:30:00.250000-03:30");
        // The offset has seconds here: 12:00:00 plus 1:19:32 is 13:19:32, and an offset cut to
        // minutes would name another instant.
        row("timestamptz offset seconds", QStringLiteral("Europe/Amsterdam"),
            "'1930-06-01 12:00:00+00'::timestamptz", "1930-06-01 13:19:32+01:19:32");
        row("text unchanged", utc, "E'  a;b\\n\"c\"  '::text", "  a;b\n\"c\"  ");
        row("char padded", utc, "'ab'::char(3)", "ab ");
        // The text of an interval depends on intervalstyle: under the iso_8601 default of the odd
        // database it would read P1DT2H if the session did not set the style.
        row("other type as text", utc, "'1 day 2 hours'::interval", "1 day 02:00:00");
    }

    void server_values()
    {
        QFETCH(QString, timezone);
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        for (Database* session : {&session_, &odd_session_}) {
            // The third argument, false, keeps the zone for the whole session and not just for
            // this transaction. An earlier row's zone is therefore still in force, which is why
            // rows at UTC set theirs too.
            session->execute(QStringLiteral("SELECT set_config('timezone', $1, false)"), {timezone});
            const Rows rows = session->execute(QStringLiteral("SELECT %1 AS v").arg(expression));
            QCOMPARE(rows.size(), 1u);
            // A column name missing from the result also reads as null, so this catches a wrong
            // name as well as a lost value.
            QVERIFY(!is_null(rows[0].value(QStringLiteral("v"))));
            QCOMPARE(value_text(rows[0].value(QStringLiteral("v"))), expected);
            // Written back as a parameter, the value reads as the one it came from.
            const Rows same = session->execute(
                QStringLiteral("SELECT (%1) IS NOT DISTINCT FROM $1 AS same").arg(expression), {rows[0].value(QStringLiteral("v"))});
            QCOMPARE(value_text(same[0].value(QStringLiteral("same"))), QStringLiteral("True"));
        }
    }

    // Long results repeat texts down a column; every row must still get its own value,
    // also once a column turns out to hold mostly new values. The server's own text is
    // the reference (these kinds show it unchanged).
    void long_results_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("type");
        // Rows 1 to 5000 are all new; from 5001 on come 3, 4, 5, 6 and then 0, which first appears
        // at row 5005, so a new value still turns up among the repeats.
        QTest::newRow("ids, then repeats") << "CASE WHEN i <= 5000 THEN i ELSE i % 7 END" << "int";
        QTest::newRow("few texts") << "(ARRAY['партер', 'балкон', 'ложа'])[i % 3 + 1]" << "text";
        QTest::newRow("new texts, then repeats") << "'n' || CASE WHEN i <= 6000 THEN i ELSE i % 5 END" << "text";
        QTest::newRow("prices") << "((i % 40) * 50 + 1200)::numeric(10,2)" << "numeric";
        // Integer division makes runs: rows 1 to 499 hold the first day, 500 to 999 the second,
        // and row 10000 alone the twenty-first.
        QTest::newRow("performances") << "timestamp '2024-01-01 19:00' + (i / 500) * interval '1 day'" << "timestamp";
        QTest::newRow("nulls between") << "CASE WHEN i % 3 = 0 THEN NULL ELSE (i % 2)::text END" << "text";
        // 9000 dates are distinct; the repeats start at row 9001.
        QTest::newRow("dates, mostly new") << "date '2000-01-01' + i % 9000" << "date";
    }

    void long_results()
    {
        QFETCH(QString, expression);
        QFETCH(QString, type);
        const Rows rows = session_.execute(
            QStringLiteral("SELECT (%1)::%2 AS v, (%1)::%2::text AS t FROM generate_series(1, 10000) AS i ORDER BY i")
                .arg(expression, type));
        QCOMPARE(rows.size(), 10000u);
        for (const RowRecord& row : rows) {
            const Value& v = row.value(QStringLiteral("v"));
            const Value& t = row.value(QStringLiteral("t"));
            // value_text gives empty text for null, so without this check a null and an empty
            // string would pass as equal.
            QCOMPARE(is_null(v), is_null(t));
            QCOMPARE(value_text(v), value_text(t));
            // Only the text rows may arrive as QString. Any other kind left undecoded would just
            // compare the server's text with itself.
            if (!is_null(v))
                QVERIFY(!std::holds_alternative<QString>(v) || type == QLatin1String("text"));
        }
    }

    // Equal texts down a column share one buffer, numerics' digits too: a long list holds
    // each distinct text once.
    void equal_texts_share_one_buffer_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::newRow("text") << "(ARRAY['партер', 'балкон'])[i % 2 + 1]";
        QTest::newRow("numeric") << "((i % 2) * 50 + 1200)::numeric(10,2)";
    }

    void equal_texts_share_one_buffer()
    {
        QFETCH(QString, expression);
        const Rows rows = session_.execute(
            QStringLiteral("SELECT %1 AS v FROM generate_series(1, 100) AS i ORDER BY i").arg(expression));
        // Gives the address of the stored characters. QString shares its storage between copies,
        // so equal addresses mean one buffer and not merely equal content; kinds other than text
        // and numeric give null.
        const auto buffer = [](const Value& value) -> const void* {
            if (const auto* text = std::get_if<QString>(&value))
                return text->constData();
            if (const auto* decimal = std::get_if<Decimal>(&value))
                return decimal->digits.constData();
            return nullptr;
        };
        QCOMPARE(rows.size(), 100u);
        // The values alternate, so a row equals the one two before it and differs from its
        // neighbour; the first two rows have nothing to compare with.
        for (std::size_t r = 2; r < rows.size(); ++r) {
            const Value& value = rows[r].value(QStringLiteral("v"));
            const Value& two_before = rows[r - 2].value(QStringLiteral("v"));
            QCOMPARE(value_text(value), value_text(two_before));
            // Two null addresses would compare equal and prove nothing.
            QVERIFY(buffer(value));
            QCOMPARE(buffer(value), buffer(two_before));
        }
    }

    void null_and_empty_text_stay_apart()
    {
        const Rows rows = session_.execute(QStringLiteral("SELECT NULL::text AS n, ''::text AS e"));
        QVERIFY(is_null(rows[0].value(QStringLiteral("n"))));
        QVERIFY(!is_null(rows[0].value(QStringLiteral("e"))));
        QCOMPARE(value_text(rows[0].value(QStringLiteral("n"))), QString());
        // Qt compares a null QString equal to an empty one, so the text is the same for both
        // columns and only is_null tells them apart.
        QCOMPARE(value_text(rows[0].value(QStringLiteral("e"))), QString());
        QVERIFY(is_null(rows[0].value(QStringLiteral("missing"))));
    }

private:
    // Members are destroyed in reverse order, so both sessions go before the databases they are
    // connected to; keep the sessions declared last.
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<TestDatabase> odd_db_;
    Database session_;
    Database odd_session_;
};

QTEST_GUILESS_MAIN(ValueTextTest)
#include "test_value_text.moc"
