#pragma once

#include "db/value.h"

#include <QStringList>

#include <memory>
#include <vector>

// One result row: the column labels in select-list order, each with its value.
// All rows of a result share one label list.
class RowRecord {
public:
    RowRecord() = default;
    RowRecord(std::shared_ptr<const QStringList> labels, std::vector<Value> values)
        : labels_(std::move(labels)), values_(std::move(values)) {}

    const QStringList& labels() const;
    const std::vector<Value>& values() const { return values_; }

    // Index of a label, or -1 when the record lacks it.
    int index_of(const QString& label) const { return labels_ ? labels_->indexOf(label) : -1; }
    bool contains(const QString& label) const { return index_of(label) >= 0; }

    // The value under a label; null when the record lacks the label.
    const Value& value(const QString& label) const;
    const Value& at(int index) const { return values_[static_cast<std::size_t>(index)]; }

    // Shared by every row of one result, so callers can resolve labels once per result.
    const QStringList* label_list() const { return labels_.get(); }

private:
    std::shared_ptr<const QStringList> labels_;
    std::vector<Value> values_;
};

using Rows = std::vector<RowRecord>;
