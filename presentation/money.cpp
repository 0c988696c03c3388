#include "presentation/money.h"

#include <cmath>

namespace {

double amount_of(const Value& value)
{
    if (const auto* decimal = std::get_if<Decimal>(&value))
        return decimal->digits.toDouble();
    if (const auto* real = std::get_if<double>(&value))
        return *real;
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*whole);
    return 0.0;
}

}  // namespace

double sum_amounts(const Rows& rows, const QString& key)
{
    double total = 0.0;
    // Rows of one result share their label list: the key is looked up once per list.
    const QStringList* resolved_for = nullptr;
    int index = -1;
    for (const RowRecord& row : rows) {
        if (row.label_list() != resolved_for) {
            resolved_for = row.label_list();
            index = row.index_of(key);
        }
        if (index >= 0)
            total += amount_of(row.at(index));
    }
    return total;
}

QString format_money(double amount)
{
    // Rounded from the magnitude so that a small negative total does not show as -0.00.
    QString digits = QString::number(std::fabs(amount), 'f', 2);
    const qsizetype point = digits.indexOf(u'.');
    for (qsizetype at = (point < 0 ? digits.size() : point) - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    if (std::signbit(amount) && digits != QLatin1StringView("0.00"))
        digits.prepend(u'-');
    return digits + QStringLiteral(" ₽");
}
