// A value as the server may send it, for each type the program reads, and its text form.
#include "db/value.h"
#include "fuzz/check.h"

#include <QRegularExpression>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

constexpr unsigned BOOL = 16, INT8 = 20, INT2 = 21, INT4 = 23, FLOAT4 = 700, FLOAT8 = 701, DATE = 1082,
                   TIMESTAMP = 1114, TIMESTAMPTZ = 1184, NUMERIC = 1700, TEXT = 25, VARCHAR = 1043;
constexpr unsigned TYPES[] = {BOOL, INT8, INT2, INT4, FLOAT4, FLOAT8, DATE, TIMESTAMP, TIMESTAMPTZ, NUMERIC, TEXT, VARCHAR};

Value from_server(unsigned type, const QByteArray& text)
{
    return value_from_server(type, text.constData(), static_cast<int>(text.size()));
}

// A decimal number as its digits without leading zeros and the power of ten they are scaled by.
struct Scaled {
    bool negative = false;
    QString digits;
    qsizetype exponent = 0;
};

Scaled normalised(bool negative, QString digits, qsizetype exponent)
{
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits[first] == u'0')
        ++first;
    return {negative, digits.mid(first), exponent};
}

// The numeric text form: plain digits, or d.ddd E-n for the smallest values.
void check_numeric(const QString& sent, const QString& shown)
{
    // Only what the server really sends for a numeric: no leading zeros, no sign on zero.
    static const QRegularExpression server_form(QRegularExpression::anchoredPattern(QStringLiteral("(-?)(0|[1-9][0-9]*)(?:\\.([0-9]+))?")));
    const auto in = server_form.match(sent);
    if (!in.hasMatch())
        return;
    const Scaled expected = normalised(!in.captured(1).isEmpty(), in.captured(2) + in.captured(3), -in.captured(3).size());
    const bool zero = expected.digits == QLatin1String("0");
    if (zero && expected.negative)
        return;

    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("(-?)([0-9]+)(?:\\.([0-9]+))?")));
    static const QRegularExpression exponent_form(
        QRegularExpression::anchoredPattern(QStringLiteral("(-?)([0-9])(?:\\.([0-9]+))?E-([0-9]+)")));
    const auto as_plain = plain.match(shown);
    const auto as_exponent = exponent_form.match(shown);
    require(as_plain.hasMatch() || as_exponent.hasMatch(), "numeric text is plain or in exponent form");
    const auto& parts = as_plain.hasMatch() ? as_plain : as_exponent;
    const qsizetype shift = as_exponent.hasMatch() ? as_exponent.captured(4).toLongLong() : 0;
    const Scaled got = normalised(!parts.captured(1).isEmpty(), parts.captured(2) + parts.captured(3),
                                  -parts.captured(3).size() - shift);
    require(got.negative == expected.negative && got.digits == expected.digits && got.exponent == expected.exponent,
            "numeric text keeps the value and its decimal places");
    const qsizetype magnitude = expected.digits.size() - 1 + expected.exponent;  // of the first digit
    const bool small = zero ? -expected.exponent > 6 : magnitude < -6;
    require(as_exponent.hasMatch() == small, "exponent form exactly for the smallest values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned type = TYPES[data[0] % std::size(TYPES)];
    const QByteArray sent(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const Value value = from_server(type, sent);
    const QString shown = value_text(value);
    parameter_text(value);

    if (std::holds_alternative<QString>(value)) {
        require(shown == QString::fromUtf8(sent), "text that is not read as a typed value is shown unchanged");
        return 0;
    }
    if (const auto* number = std::get_if<double>(&value)) {
        const Value back = from_server(FLOAT8, shown.toUtf8());
        const auto* again = std::get_if<double>(&back);
        require(again && (std::isnan(*number) ? std::isnan(*again) : std::memcmp(again, number, sizeof *number) == 0),
                "a floating-point text reads back as the same value");
    }
    if (std::holds_alternative<Decimal>(value))
        check_numeric(QString::fromLatin1(sent), shown);
    // Apart from booleans and numerics, the text form is one the server sends, so it reads as itself.
    if (type != BOOL && type != NUMERIC)
        require(value_text(from_server(type, shown.toUtf8())) == shown, "the text form reads back as itself");
    return 0;
}
