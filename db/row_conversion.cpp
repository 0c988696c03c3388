#include "db/row_conversion.h"

#include "db/repeat_memo.h"

#include <libpq-fe.h>

#include <memory>
#include <string_view>

namespace {

// The values of one column: texts that repeat down a result (titles, statuses, prices)
// are converted once and their rows share the value's text. Numbers, flags, dates and
// times are read directly: they sit inside the value, so sharing them would save nothing,
// and reading one costs less than looking it up.
class ColumnValues {
public:
    explicit ColumnValues(Oid type) : type_(type) {}

    Value value(const char* text, int length)
    {
        const auto make = [&] { return value_from_server(type_, text, length); };
        if (held_inline_)
            return make();
        // The keys are views into the result's own text, which outlives this.
        Value value = known_.get(std::string_view(text, static_cast<std::size_t>(length)), make);
        held_inline_ = !std::holds_alternative<QString>(value) && !std::holds_alternative<Decimal>(value);
        return value;
    }

private:
    Oid type_;
    RepeatMemo<std::string_view, Value> known_;
    bool held_inline_ = false;
};

}  // namespace

Rows rows_from_result(const PGresult* result)
{
    const int columns = PQnfields(result);
    const int count = PQntuples(result);
    auto labels = std::make_shared<QStringList>();
    labels->reserve(columns);
    std::vector<ColumnValues> converters;
    converters.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        labels->append(QString::fromUtf8(PQfname(result, c)));
        converters.emplace_back(PQftype(result, c));
    }
    std::shared_ptr<const QStringList> shared = std::move(labels);
    Rows rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result, r, c))
                values.emplace_back();
            else
                values.push_back(converters[static_cast<std::size_t>(c)].value(PQgetvalue(result, r, c),
                                                                             PQgetlength(result, r, c)));
        }
        rows.emplace_back(shared, std::move(values));
    }
    return rows;
}
