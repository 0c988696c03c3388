#pragma once

#include "db/value.h"

#include <QComboBox>
#include <QVariant>

#include <cstdint>
#include <optional>

// Choice lists carry the id of the row an item stands for as its item data.

inline QVariant id_data(const Value& id)
{
    const auto* number = std::get_if<std::int64_t>(&id);
    return number ? QVariant(static_cast<qlonglong>(*number)) : QVariant();
}

// The id of the current item; none when the list is empty or the item has no id.
inline std::optional<std::int64_t> current_id(const QComboBox* list)
{
    const QVariant data = list->currentData();
    if (!data.isValid())
        return std::nullopt;
    return data.toLongLong();
}
