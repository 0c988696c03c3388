#pragma once

#include "db/row_record.h"

#include <QStringList>

#include <cstddef>
#include <vector>

class QTableWidget;
class QWidget;

// A new read-only table with one column per header and no rows.
QTableWidget* make_table(const QStringList& headers, QWidget* parent = nullptr);

// Replaces all rows with `rows`; column c shows the value under keys[c] (empty when
// the row lacks that label or the value is null). Columns and headers stay as they are.
void fill_table(QTableWidget* table, const Rows& rows, const QStringList& keys);

// What the table shows now: the header texts, then the cell texts of every row from
// the top, empty where a cell holds nothing.
std::vector<QStringList> table_texts(const QTableWidget* table);

// Bytes that the cells of filled tables take now. They live in slabs of their own, which
// the allocator's own figures (mallinfo) do not count.
std::size_t table_cell_bytes();
