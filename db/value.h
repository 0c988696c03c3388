#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

// A value as the server reports it, or one to send as a statement parameter.
// Null (std::monostate) is kept apart from empty text.

enum class Infinity : signed char { none = 0, positive = 1, negative = -1 };

// numeric: the exact digits the server sent ("250.00", "-0.50", "NaN"), never a double.
struct Decimal {
    QString digits;
    bool operator==(const Decimal&) const = default;
};

struct Date {
    QDate date;  // invalid when infinite
    Infinity infinity = Infinity::none;
    bool operator==(const Date&) const = default;
};

// timestamp without time zone; QDateTime would drop the microseconds.
struct Timestamp {
    QDate date;
    std::int64_t microseconds = 0;  // since midnight
    Infinity infinity = Infinity::none;
    bool operator==(const Timestamp&) const = default;
};

// timestamptz, in the zone the server delivered it in.
struct TimestampTz {
    QDate date;
    std::int64_t microseconds = 0;  // since midnight, local to the offset
    int utc_offset_seconds = 0;
    Infinity infinity = Infinity::none;
    bool operator==(const TimestampTz&) const = default;
};

using Value = std::variant<std::monostate, bool, std::int64_t, Decimal, double, QString, Date, Timestamp,
                           TimestampTz>;
using Params = std::vector<Value>;

inline bool is_null(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// The single text form of a value: what a table cell and a CSV field show.
// Null gives empty text.
QString value_text(const Value& v);

// The text sent to the server for a parameter; the server infers the type.
// Decimals travel as their own digits so nothing is lost.
QByteArray parameter_text(const Value& v);

// Builds the typed value from the server's text output for a column of type `type_oid`.
// Text the parser does not expect for that type is kept as text rather than lost.
Value value_from_server(unsigned int type_oid, const char* text, int length);
