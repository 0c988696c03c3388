/*
 * Converts between the server's text output and Value, in both directions. Incoming text goes
 * through value_from_server to parse_typed, which picks a parser by type oid; when that gives
 * nullopt, the text is kept as a QString. The date and time parsers share one Reader, a cursor
 * that moves forward over the text, so they must run in the order the server writes the parts:
 * date, time, offset, era. Outgoing values go through TextVisitor, and the append_ functions write
 * the same parts in the same order. parameter_text uses that form too, except for decimals and for
 * doubles that are not finite.
 */
#include "db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Type oids of the built-in types that get a typed value; anything else stays text.
constexpr unsigned BOOL_OID = 16;
constexpr unsigned INT8_OID = 20;
constexpr unsigned INT2_OID = 21;
constexpr unsigned INT4_OID = 23;
constexpr unsigned FLOAT4_OID = 700;
constexpr unsigned FLOAT8_OID = 701;
constexpr unsigned DATE_OID = 1082;
constexpr unsigned TIMESTAMP_OID = 1114;
constexpr unsigned TIMESTAMPTZ_OID = 1184;
constexpr unsigned NUMERIC_OID = 1700;

constexpr std::int64_t USEC_PER_SEC = 1'000'000;

// Appends a number that is not negative with at least `width` digits, zeros in front.
// Lists of a million rows write a date or time for each: no formatting pass, no
// temporary strings.
void append_padded(QString& text, std::int64_t number, int width)
{
    // The largest int64 has 19 digits, so 20 places are enough.
    char digits[20];
    int count = 0;
    // Digits come out lowest first and are written back in reverse below. The body runs once even
    // for 0, so 0 with width 2 gives "00"; a number longer than `width` is not cut, so year 12345
    // with width 4 stays "12345".
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    for (int i = count; i < width; ++i)
        text += QLatin1Char('0');
    while (count > 0)
        text += QLatin1Char(digits[--count]);
}

// ---- reading the server's ISO output

class Reader {
public:
    // Keeps a view and no copy: the text must outlive the Reader.
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    bool take(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take(std::string_view word)
    {
        // pos_ never passes the end, so substr cannot throw; near the end it gives a shorter
        // piece, which does not match.
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    // Reads a run of digits, `min` to `max` long.
    bool number(std::int64_t& out, std::size_t min, std::size_t max, std::size_t* count = nullptr)
    {
        // Stops after `max` digits and leaves further ones unread, so an overlong field fails at
        // the next separator or at done(). On failure neither `out` nor the position changes. The
        // callers' largest `max` is 9, far from overflowing `out`.
        std::size_t end = pos_;
        while (end < text_.size() && end - pos_ < max && text_[end] >= '0' && text_[end] <= '9')
            ++end;
        if (end - pos_ < min)
            return false;
        out = 0;
        for (std::size_t i = pos_; i < end; ++i)
            out = out * 10 + (text_[i] - '0');
        if (count)
            *count = end - pos_;
        pos_ = end;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A year may have more than four digits; nine still fit the cast to int. QDate's validity check
// turns away days such as 2024-02-30. A failure can leave the cursor part of the way through, so
// callers give up on the whole text.
bool read_date(Reader& in, QDate& date)
{
    std::int64_t year = 0, month = 0, day = 0;
    if (!in.number(year, 4, 9) || !in.take('-') || !in.number(month, 2, 2) || !in.take('-')
        || !in.number(day, 2, 2))
        return false;
    date = QDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    return date.isValid();
}

// Gives microseconds since midnight: "12:34:56.5" is 45296 seconds and a half, so 45296500000.
bool read_time(Reader& in, std::int64_t& microseconds)
{
    std::int64_t h = 0, m = 0, s = 0, fraction = 0;
    if (!in.number(h, 2, 2) || !in.take(':') || !in.number(m, 2, 2) || !in.take(':') || !in.number(s, 2, 2))
        return false;
    if (in.take('.')) {
        std::size_t digits = 0;
        if (!in.number(fraction, 1, 6, &digits))
            return false;
        // The digits are a decimal fraction, not a count of microseconds: ".5" is read as 5 with
        // one digit and scaled five times to 500000.
        for (; digits < 6; ++digits)
            fraction *= 10;
    }
    microseconds = ((h * 60 + m) * 60 + s) * USEC_PER_SEC + fraction;
    return true;
}

// Minutes and seconds may be absent, but a colon must be followed by two digits. The sign covers
// the whole sum: "+05:30" gives 19800 and "-03" gives -10800.
bool read_offset(Reader& in, int& seconds)
{
    int sign = 0;
    if (in.take('+'))
        sign = 1;
    else if (in.take('-'))
        sign = -1;
    else
        return false;
    std::int64_t h = 0, m = 0, s = 0;
    if (!in.number(h, 2, 2))
        return false;
    if (in.take(':') && !in.number(m, 2, 2))
        return false;
    if (in.take(':') && !in.number(s, 2, 2))
        return false;
    seconds = sign * static_cast<int>(h * 3600 + m * 60 + s);
    return true;
}

// Years before Christ come as "0044-03-15 BC"; QDate counts 1 BC as year -1.
void apply_era(Reader& in, QDate& date)
{
    // The era follows the time and offset in the server's text, so this runs after those are read,
    // though it changes the date.
    if (in.take(" BC"))
        date = QDate(-date.year(), date.month(), date.day());
}

// Matches the whole text in the lower-case spelling of dates and timestamps; floating-point
// infinities are spelled differently and handled in parse_typed.
Infinity read_infinity(std::string_view text)
{
    if (text == "infinity")
        return Infinity::positive;
    if (text == "-infinity")
        return Infinity::negative;
    return Infinity::none;
}

// nullopt means "keep it as text", not an error to report.
std::optional<Value> parse_typed(unsigned oid, std::string_view text)
{
    switch (oid) {
    case BOOL_OID:
        return Value(text == "t");
    case INT2_OID:
    case INT4_OID:
    case INT8_OID: {
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // from_chars stops quietly at the first character it cannot use, so the end is compared as
        // well: "12abc" is not taken as 12. A number out of range fails through `ec`.
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return Value(n);
    }
    case NUMERIC_OID:
        // The digits are stored as sent, with no check and no rounding, so trailing zeros survive.
        return Value(Decimal{QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))});
    case FLOAT4_OID:
    case FLOAT8_OID: {
        if (text == "NaN")
            return Value(std::nan(""));
        if (text == "Infinity")
            return Value(HUGE_VAL);
        if (text == "-Infinity")
            return Value(-HUGE_VAL);
        double d = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return Value(d);
    }
    case DATE_OID: {
        // Infinities are tested first because they have no digits for read_date; the QDate then
        // stays invalid, and `infinity` must be looked at before it.
        if (const auto inf = read_infinity(text); inf != Infinity::none)
            return Value(Date{{}, inf});
        Reader in(text);
        Date date;
        if (!read_date(in, date.date))
            return std::nullopt;
        apply_era(in, date.date);
        // Anything left over after the era means the format was not understood, and the whole text
        // is kept instead of a partly read date.
        return in.done() ? std::optional<Value>(date) : std::nullopt;
    }
    case TIMESTAMP_OID: {
        if (const auto inf = read_infinity(text); inf != Infinity::none)
            return Value(Timestamp{{}, 0, inf});
        Reader in(text);
        Timestamp ts;
        if (!read_date(in, ts.date) || !in.take(' ') || !read_time(in, ts.microseconds))
            return std::nullopt;
        apply_era(in, ts.date);
        return in.done() ? std::optional<Value>(ts) : std::nullopt;
    }
    case TIMESTAMPTZ_OID: {
        if (const auto inf = read_infinity(text); inf != Infinity::none)
            return Value(TimestampTz{{}, 0, 0, inf});
        Reader in(text);
        TimestampTz ts;
        if (!read_date(in, ts.date) || !in.take(' ') || !read_time(in, ts.microseconds)
            || !read_offset(in, ts.utc_offset_seconds))
            return std::nullopt;
        apply_era(in, ts.date);
        return in.done() ? std::optional<Value>(ts) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// ---- text forms

void append_date(QString& text, const QDate& date)
{
    // append_padded needs a number that is not negative, so year -44 is written as "0044";
    // append_era adds the part that tells it from year 44.
    const int year = date.year();
    append_padded(text, year < 0 ? -year : year, 4);
    text += QLatin1Char('-');
    append_padded(text, date.month(), 2);
    text += QLatin1Char('-');
    append_padded(text, date.day(), 2);
}

void append_era(QString& text, const QDate& date)
{
    if (date.year() < 0)
        text += QLatin1String(" BC");
}

// Reverses read_time. A fraction is written with all six digits, so a value read from ".5" shows
// ".500000"; whole seconds get no fraction.
void append_time(QString& text, std::int64_t microseconds)
{
    const std::int64_t seconds = microseconds / USEC_PER_SEC;
    const std::int64_t fraction = microseconds % USEC_PER_SEC;
    append_padded(text, seconds / 3600, 2);
    text += QLatin1Char(':');
    append_padded(text, seconds / 60 % 60, 2);
    text += QLatin1Char(':');
    append_padded(text, seconds % 60, 2);
    if (fraction != 0) {
        text += QLatin1Char('.');
        append_padded(text, fraction, 6);
    }
}

void append_offset(QString& text, int offset)
{
    // Splitting the magnitude keeps the sign out of the divisions and remainders: -19800 gives 5
    // and 30, written "-05:30". Minutes are written even when zero, so "+03" from the server shows
    // as "+03:00"; read_offset takes both.
    const int magnitude = offset < 0 ? -offset : offset;
    text += offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    append_padded(text, magnitude / 3600, 2);
    text += QLatin1Char(':');
    append_padded(text, magnitude / 60 % 60, 2);
    if (magnitude % 60 != 0) {
        text += QLatin1Char(':');
        append_padded(text, magnitude % 60, 2);
    }
}

// The server's ISO text of a date, with its time and offset when given.
QString date_time_text(const QDate& date, std::optional<std::int64_t> microseconds = {},
                       std::optional<int> utc_offset_seconds = {})
{
    QString text;
    // With a four-digit year the longest text, with fraction, offset seconds and era, is 38
    // characters, so it is built without growing.
    text.reserve(40);
    append_date(text, date);
    if (microseconds) {
        text += QLatin1Char(' ');
        append_time(text, *microseconds);
    }
    if (utc_offset_seconds)
        append_offset(text, *utc_offset_seconds);
    // Must stay last: the parser looks for the era after time and offset.
    append_era(text, date);
    return text;
}

// Callers rule out Infinity::none first; here it would come out as "-infinity".
QString infinity_text(Infinity inf)
{
    return inf == Infinity::positive ? QStringLiteral("infinity") : QStringLiteral("-infinity");
}

// The shortest digits that read back as the same double: plain form for exponents
// from -5 to 15, otherwise d.ddde±XX.
QString double_text(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that restore the value. Working from
    // the absolute value keeps the sign out of the digits: 1500 gives "1.5e+03", split into digits
    // "15" and exponent 3.
    const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    // signbit, unlike a comparison with zero, also sees the sign of -0.0, which is written "-0.0".
    std::string out = std::signbit(d) ? "-" : "";
    // Exponents -4 to 15 are written plainly: 0.0001 stays "0.0001", while 0.00001 becomes
    // "1e-05".
    if (exponent >= 16 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1)
            out += '.' + digits.substr(1);
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp_buf;
    } else if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // 1500 has digits "15" and exponent 3, so four integer digits: two zeros are added, then
        // ".0", giving "1500.0".
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len)
            out += digits + std::string(int_len - digits.size(), '0') + ".0";
        else
            out += digits.substr(0, int_len) + '.' + digits.substr(int_len);
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// Plain notation with the server's decimal places; exponent form only for a value whose
// first significant digit lies more than six places after the point.
QString decimal_text(const QString& server)
{
    if (server == QLatin1String("NaN") || server == QLatin1String("Infinity")
        || server == QLatin1String("-Infinity"))
        return server;
    const bool negative = server.startsWith(QLatin1Char('-'));
    const QString body = negative ? server.mid(1) : server;
    const qsizetype point = body.indexOf(QLatin1Char('.'));
    const QString int_part = point < 0 ? body : body.left(point);
    const QString frac_part = point < 0 ? QString() : body.mid(point + 1);

    QString coefficient = int_part + frac_part;
    qsizetype first = 0;
    // Stops before the last digit so that zero keeps one: "0.00" leaves "0", and the count of
    // decimal places restores the rest.
    while (first < coefficient.size() - 1 && coefficient[first] == QLatin1Char('0'))
        ++first;
    coefficient = coefficient.mid(first);
    const auto exponent = -frac_part.size();
    // Where the point falls, counted from the start of the coefficient. "250.00" has coefficient
    // 25000 and exponent -2, so 3. "0.00000012" has coefficient 12 and exponent -8, so -6: no
    // longer plain, and written "1.2E-7".
    const auto left_digits = exponent + coefficient.size();
    const bool plain = left_digits > -6;
    const auto dot = plain ? left_digits : 1;

    QString text = negative ? QStringLiteral("-") : QString();
    if (dot <= 0)
        text += QStringLiteral("0.") + QString(-dot, QLatin1Char('0')) + coefficient;
    else if (dot >= coefficient.size())
        text += coefficient + QString(dot - coefficient.size(), QLatin1Char('0'));
    else
        text += coefficient.left(dot) + QLatin1Char('.') + coefficient.mid(dot);
    if (!plain)
        text += QStringLiteral("E%1").arg(left_digits - dot);
    return text;
}

// Has a form for each alternative of Value, and a new alternative needs its own here. Null and
// empty text both give an empty string, so telling them apart takes is_null.
struct TextVisitor {
    QString operator()(std::monostate) const { return {}; }
    QString operator()(bool b) const { return b ? QStringLiteral("True") : QStringLiteral("False"); }
    QString operator()(std::int64_t n) const { return QString::number(n); }
    QString operator()(const Decimal& d) const { return decimal_text(d.digits); }
    QString operator()(double d) const { return double_text(d); }
    QString operator()(const QString& s) const { return s; }
    QString operator()(const Date& d) const
    {
        return d.infinity != Infinity::none ? infinity_text(d.infinity) : date_time_text(d.date);
    }
    QString operator()(const Timestamp& t) const
    {
        if (t.infinity != Infinity::none)
            return infinity_text(t.infinity);
        return date_time_text(t.date, t.microseconds);
    }
    QString operator()(const TimestampTz& t) const
    {
        if (t.infinity != Infinity::none)
            return infinity_text(t.infinity);
        return date_time_text(t.date, t.microseconds, t.utc_offset_seconds);
    }
};

}  // namespace

QString value_text(const Value& v) { return std::visit(TextVisitor{}, v); }

// Null yields empty bytes here, so a caller that means SQL NULL must test is_null itself.
QByteArray parameter_text(const Value& v)
{
    // value_text may switch a small decimal to exponent form; the stored digits go out unchanged.
    if (const auto* d = std::get_if<Decimal>(&v))
        return d->digits.toLatin1();
    if (const auto* f = std::get_if<double>(&v)) {
        // The spellings every numeric type of the server accepts.
        if (std::isnan(*f))
            return QByteArrayLiteral("NaN");
        if (std::isinf(*f))
            return *f > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    }
    return value_text(v).toUtf8();
}

// `length` counts bytes and must not be negative; no terminating zero is needed. The result owns
// its data, so the buffer may be released afterwards. An SQL NULL has to be recognised by the
// caller, since this never returns a null Value.
Value value_from_server(unsigned int type_oid, const char* text, int length)
{
    const std::string_view view(text, static_cast<std::size_t>(length));
    if (auto typed = parse_typed(type_oid, view))
        return std::move(*typed);
    return QString::fromUtf8(text, length);
}
