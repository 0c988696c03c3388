/*
 * Answers label lookups on a result row, falling back to shared constants so references stay valid
 * without labels.
 */
#include "db/row_record.h"

namespace {
const Value NULL_VALUE;
const QStringList NO_LABELS;
}  // namespace

const QStringList& RowRecord::labels() const { return labels_ ? *labels_ : NO_LABELS; }

const Value& RowRecord::value(const QString& label) const
{
    const int index = index_of(label);
    return index < 0 ? NULL_VALUE : values_[static_cast<std::size_t>(index)];
}
