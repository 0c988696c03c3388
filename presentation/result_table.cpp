#include "presentation/result_table.h"

#include "db/repeat_memo.h"
#include "presentation/slab_pool.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>

#include <malloc.h>

#include <bit>
#include <cstdint>

QTableWidget* make_table(const QStringList& headers, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(false);
    table->setSortingEnabled(false);
    return table;
}

namespace {

// Large results would otherwise repaint the view once per cell.
class UpdatesSuspended {
public:
    explicit UpdatesSuspended(QWidget* widget) : widget_(widget), was_enabled_(widget->updatesEnabled())
    {
        widget_->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() { widget_->setUpdatesEnabled(was_enabled_); }
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget* widget_;
    bool was_enabled_;
};

std::size_t mixed(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct ValueHash {
    std::size_t operator()(const Value& v) const
    {
        return mixed(v.index(), std::visit([](const auto& x) { return hash_of(x); }, v));
    }
    static std::size_t hash_of(std::monostate) { return 0; }
    static std::size_t hash_of(bool b) { return b; }
    static std::size_t hash_of(std::int64_t n) { return std::hash<std::int64_t>{}(n); }
    static std::size_t hash_of(double d) { return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d)); }
    static std::size_t hash_of(const QString& s) { return qHash(s); }
    static std::size_t hash_of(const Decimal& d) { return qHash(d.digits); }
    static std::size_t hash_of(const Date& d)
    {
        return mixed(static_cast<std::size_t>(d.date.toJulianDay()), static_cast<std::size_t>(d.infinity));
    }
    static std::size_t hash_of(const Timestamp& t)
    {
        return mixed(hash_of(Date{t.date, t.infinity}), static_cast<std::size_t>(t.microseconds));
    }
    static std::size_t hash_of(const TimestampTz& t)
    {
        return mixed(hash_of(Timestamp{t.date, t.microseconds, t.infinity}), static_cast<std::size_t>(t.utc_offset_seconds));
    }
};

// Values that show the same text. Doubles compare by their bits: 0.0 == -0.0, but they
// are written differently, and a NaN should still find its own kind.
struct SameText {
    bool operator()(const Value& a, const Value& b) const
    {
        const auto* x = std::get_if<double>(&a);
        const auto* y = std::get_if<double>(&b);
        if (x || y)
            return x && y && std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
        return a == b;
    }
};

// The texts of one column: each distinct value is formatted once and its cells share
// one string buffer.
class ColumnTexts {
public:
    QString text(const Value& value)
    {
        // Text, null and flags need no writing out: the cell shares the value's own buffer.
        if (std::holds_alternative<QString>(value) || std::holds_alternative<std::monostate>(value)
            || std::holds_alternative<bool>(value))
            return value_text(value);
        return known_.get(value, [&] { return value_text(value); });
    }

private:
    RepeatMemo<Value, QString, ValueHash, SameText> known_;
};

// A cell that keeps its text beside the item rather than in the item's list of roles:
// one allocation less per cell, a third less memory on a large list. A later change of
// any role goes to the item's own storage, so the view hears of it as usual.
class TextCell final : public QTableWidgetItem {
public:
    // Its own type, so that a refresh can tell its cells from items put in by others.
    static constexpr int TYPE = QTableWidgetItem::UserType + 1;

    explicit TextCell(QString text) : QTableWidgetItem(TYPE), text_(std::move(text)) {}

    QVariant data(int role) const override
    {
        if (!text_.isNull() && (role == Qt::DisplayRole || role == Qt::EditRole))
            return text_;
        return QTableWidgetItem::data(role);
    }
    void setData(int role, const QVariant& value) override
    {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            text_ = QString();
        touched_ = true;
        QTableWidgetItem::setData(role, value);
    }
    QTableWidgetItem* clone() const override { return new TextCell(*this); }

    // The table deletes its cells with `delete`, which comes back here.
    static void* operator new(std::size_t) { return pool().take(); }
    static void operator delete(void* cell) { pool().give_back(cell); }
    static SlabPool& pool()
    {
        // Never destroyed: a cell may outlive every other static object.
        static auto* const cells = new SlabPool(sizeof(TextCell), alignof(TextCell));
        return *cells;
    }

    // A cell that nobody changed since it was filled can show another value as if it were
    // new; one with roles or flags of its own cannot.
    bool reusable() const { return !touched_ && flags() == FRESH_FLAGS; }
    void show_text(QString text) { text_ = std::move(text); }

private:
    static inline const Qt::ItemFlags FRESH_FLAGS = QTableWidgetItem().flags();

    bool touched_ = false;  // fits in the item's tail padding: the cell stays the same size
    QString text_;          // null once the text lives in the item's roles
};
static_assert(sizeof(TextCell) == sizeof(QTableWidgetItem) + sizeof(QString));

// Puts the text into the cell at (row, column): a cell of ours left as it was filled shows
// the new text, anything else gives way to a new cell.
void set_cell(QTableWidget* table, int row, int column, QString text)
{
    QTableWidgetItem* item = table->item(row, column);
    if (item && item->type() == TextCell::TYPE && static_cast<TextCell*>(item)->reusable())
        static_cast<TextCell*>(item)->show_text(std::move(text));
    else
        table->setItem(row, column, new TextCell(std::move(text)));
}

// A table of this many cells holds a few hundred megabytes.
constexpr qsizetype LARGE_TABLE_CELLS = 500'000;

// A large table giving way to a much smaller one: a search that narrows the whole list.
bool narrows(qsizetype replaced_cells, qsizetype cells)
{
    return replaced_cells >= LARGE_TABLE_CELLS && cells * 4 < replaced_cells;
}

// The allocator and the cells' pool keep freed memory for the next list of the same size
// (see keep_freed_memory). After a narrowing that memory would stay with the process for
// no list; it goes back to the system so that the resident size follows what is shown.
void release_freed_memory()
{
    TextCell::pool().release_spare();
    malloc_trim(0);
}

// A shift-click extends the selection from the row last clicked, which a kept row would
// still be. Setting no current cell where no key can turn that into an extension (a
// single-selection view's rule) clears it, as removing the rows would.
void forget_selection_anchor(QTableWidget* table)
{
    const QAbstractItemView::SelectionMode mode = table->selectionMode();
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setCurrentIndex(QModelIndex());
    table->setSelectionMode(mode);
}

}  // namespace

void fill_table(QTableWidget* table, const Rows& rows, const QStringList& keys)
{
    const UpdatesSuspended suspended(table);
    const bool narrowing = narrows(qsizetype{table->rowCount()} * table->columnCount(),
                                   static_cast<qsizetype>(rows.size()) * keys.size());
    // Rows that stay keep their cells and take the new texts: deleting and making millions
    // of items cost most of a large list's refresh. What a reader sees is as if the table
    // had been emptied first: nothing selected, no current cell, no row that a shift-click
    // would extend a selection from, and the scroll position kept within the new rows.
    table->selectionModel()->clear();
    forget_selection_anchor(table);
    if (narrowing) {
        table->setRowCount(0);
        // The table keeps its index of cells at the largest size it ever held, and only a
        // sort builds that index anew; sorting no rows shows nothing and frees the old one.
        table->model()->sort(0);
    }
    table->setRowCount(static_cast<int>(rows.size()));

    // Rows of one result share their label list: look the keys up once per list.
    // A row without labels lacks every key, which is what the initial -1s say.
    const QStringList* resolved_for = nullptr;
    std::vector<int> indices(static_cast<std::size_t>(keys.size()), -1);
    std::vector<ColumnTexts> texts(indices.size());

    {
        // The view learnt of the row count above; a change signal per cell would only
        // make it look up each cell's place. The whole view is repainted at the end.
        const QSignalBlocker quiet(table->model());
        int row_number = 0;
        for (const RowRecord& row : rows) {
            if (row.label_list() != resolved_for) {
                resolved_for = row.label_list();
                for (std::size_t c = 0; c < indices.size(); ++c)
                    indices[c] = row.index_of(keys[static_cast<qsizetype>(c)]);
            }
            for (std::size_t c = 0; c < indices.size(); ++c) {
                const int index = indices[c];
                set_cell(table, row_number, static_cast<int>(c),
                         index < 0 ? QString() : texts[c].text(row.at(index)));
            }
            ++row_number;
        }
    }
    table->viewport()->update();
    if (narrowing)
        release_freed_memory();
}

std::size_t table_cell_bytes() { return TextCell::pool().slabs_in_use() * SlabPool::SLAB_BYTES; }

std::vector<QStringList> table_texts(const QTableWidget* table)
{
    const int columns = table->columnCount();
    const int rows = table->rowCount();
    const auto text_of = [](const QTableWidgetItem* item) { return item ? item->text() : QString(); };

    std::vector<QStringList> texts;
    texts.reserve(static_cast<std::size_t>(rows) + 1);
    QStringList headers;
    for (int c = 0; c < columns; ++c)
        headers << text_of(table->horizontalHeaderItem(c));
    texts.push_back(std::move(headers));
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        cells.reserve(columns);
        for (int c = 0; c < columns; ++c)
            cells << text_of(table->item(r, c));
        texts.push_back(std::move(cells));
    }
    return texts;
}
