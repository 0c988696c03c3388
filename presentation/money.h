#pragma once

#include "db/row_record.h"

#include <QString>

// The money totals under the sales list and the revenue report.

// Adds up the values under `key` in row order as doubles; a null counts as 0.
double sum_amounts(const Rows& rows, const QString& key);

// Two decimals, "," between thousands, then " ₽": 1234.5 shows as "1,234.50 ₽".
QString format_money(double amount);
