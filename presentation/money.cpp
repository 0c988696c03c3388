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
    for (const RowRecord& row : rows)
        total += amount_of(row.value(key));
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
