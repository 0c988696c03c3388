#include "presentation/result_table.h"

#include <QHeaderView>
#include <QTableWidget>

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

}  // namespace

void fill_table(QTableWidget* table, const Rows& rows, const QStringList& keys)
{
    const UpdatesSuspended suspended(table);
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(rows.size()));

    // Rows of one result share their label list: look the keys up once per list.
    // A row without labels lacks every key, which is what the initial -1s say.
    const QStringList* resolved_for = nullptr;
    std::vector<int> indices(static_cast<std::size_t>(keys.size()), -1);

    int row_number = 0;
    for (const RowRecord& row : rows) {
        if (row.label_list() != resolved_for) {
            resolved_for = row.label_list();
            for (std::size_t c = 0; c < indices.size(); ++c)
                indices[c] = row.index_of(keys[static_cast<qsizetype>(c)]);
        }
        for (std::size_t c = 0; c < indices.size(); ++c) {
            const int index = indices[c];
            const QString text = index < 0 ? QString() : value_text(row.at(index));
            table->setItem(row_number, static_cast<int>(c), new QTableWidgetItem(text));
        }
        ++row_number;
    }
}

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
