/*
 * Lists tickets by search text and status, and lets staff add, edit, delete and sell them. An
 * action on an existing ticket first takes its id from the table's current row, then does its
 * database work inside guarded() and ends with load(), so the table shows the result. The cells
 * double as input for the actions: id, price and status are read back from their text by column
 * number.
 */
#include "workspace/tickets_tab.h"

#include "db/database.h"
#include "presentation/csv.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"
#include "workspace/guarded.h"
#include "workspace/list_items.h"
#include "workspace/sell_dialog.h"
#include "workspace/ticket_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Zero-based positions in HEADERS and KEYS: "ticket_id" is at 0, "price" at 7 and "status" at 8.
// Reordering the columns means changing these too, or the actions would read the wrong cells.
constexpr int ID_COLUMN = 0;
constexpr int PRICE_COLUMN = 7;
constexpr int STATUS_COLUMN = 8;

// A cell without an item reads as empty text, so callers need no null check.
QString cell_text(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// The row's price read as a number. Qt reads neither the server's spelling of an infinite
// numeric nor an overflowing value; both are above any price, and the spin box holds them
// at its maximum.
std::optional<double> price_of(const QString& text)
{
    bool is_number = false;
    const double price = text.toDouble(&is_number);
    if (is_number || std::isinf(price))
        return price;
    if (text == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

}  // namespace

const QStringList TicketsTab::HEADERS = {
    QStringLiteral("ID"),  QStringLiteral("Спектакль"), QStringLiteral("Дата/время"),
    QStringLiteral("Зал"), QStringLiteral("Ряд"),       QStringLiteral("Место"),
    QStringLiteral("Категория"), QStringLiteral("Цена ₽"), QStringLiteral("Статус"),
};
// Runs parallel to HEADERS; the column constants above count positions in both.
const QStringList TicketsTab::KEYS = {
    QStringLiteral("ticket_id"), QStringLiteral("show_title"), QStringLiteral("event_datetime"),
    QStringLiteral("hall"),      QStringLiteral("row_number"), QStringLiteral("seat_number"),
    QStringLiteral("category"),  QStringLiteral("price"),      QStringLiteral("status"),
};

// The widgets start without a parent and are adopted by the tab once their layouts are attached to
// it. The table is built from HEADERS here and gets its rows from the refresh() at the end.
TicketsTab::TicketsTab(Database& db, const SignedInUser& user, QWidget* parent)
    : QWidget(parent),
      search_edit(new QLineEdit),
      status_filter(new QComboBox),
      table(make_table(HEADERS)),
      btn_search(new QPushButton(QStringLiteral("🔍 Найти"))),
      btn_add(new QPushButton(QStringLiteral("➕ Добавить"))),
      btn_edit(new QPushButton(QStringLiteral("✏️ Изменить"))),
      btn_delete(new QPushButton(QStringLiteral("🗑️ Удалить"))),
      btn_sell(new QPushButton(QStringLiteral("💳 Продать"))),
      btn_export(new QPushButton(QStringLiteral("📤 Экспорт CSV"))),
      btn_refresh(new QPushButton(QStringLiteral("🔄 Обновить"))),
      db_(db),
      user_(user)
{
    search_edit->setPlaceholderText(QStringLiteral("Название спектакля, категория..."));
    status_filter->setEditable(false);
    status_filter->addItems({QString(), QStringLiteral("доступен"), QStringLiteral("продан"), QStringLiteral("бронь"),
                             QStringLiteral("возврат")});

    auto* search_group = new QGroupBox(QStringLiteral("Поиск и фильтрация"));
    auto* search_row = new QHBoxLayout(search_group);
    search_row->addWidget(new QLabel(QStringLiteral("Поиск:")));
    search_row->addWidget(search_edit);
    search_row->addWidget(new QLabel(QStringLiteral("Статус:")));
    search_row->addWidget(status_filter);
    search_row->addWidget(btn_search);

    btn_delete->setObjectName(QStringLiteral("danger"));
    btn_sell->setObjectName(QStringLiteral("success"));
    auto* button_row = new QHBoxLayout;
    for (QPushButton* button : {btn_add, btn_edit, btn_delete, btn_sell, btn_export, btn_refresh})
        button_row->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(search_group);
    layout->addWidget(table);
    layout->addLayout(button_row);

    // Other roles keep search, export and refresh. The explicit hide() lasts when the tab itself
    // is shown later, because Qt then shows only the children that were not hidden this way.
    if (user_.role != QLatin1String("admin") && user_.role != QLatin1String("cashier")) {
        for (QPushButton* button : {btn_add, btn_edit, btn_delete, btn_sell})
            button->hide();
    }

    connect(btn_search, &QPushButton::clicked, this, &TicketsTab::refresh);
    connect(btn_add, &QPushButton::clicked, this, &TicketsTab::add_ticket);
    connect(btn_edit, &QPushButton::clicked, this, &TicketsTab::edit_ticket);
    connect(btn_delete, &QPushButton::clicked, this, &TicketsTab::delete_ticket);
    connect(btn_sell, &QPushButton::clicked, this, &TicketsTab::sell_ticket);
    connect(btn_export, &QPushButton::clicked, this, [this] { export_to_csv(table, this); });
    connect(btn_refresh, &QPushButton::clicked, this, &TicketsTab::refresh);

    // Needs the search field, the filter and the table, so it stays at the end.
    refresh();
}

// Gives load() its own error handling for the constructor and the buttons. The actions call load()
// directly, as they already run inside guarded().
void TicketsTab::refresh()
{
    guarded(this, [this] { load(); });
}

// The query is an argument, so it finishes before fill_table() starts; if it throws, the old rows
// have not been touched.
void TicketsTab::load()
{
    fill_table(table, db_.get_tickets(search_edit->text(), status_filter->currentText()), KEYS);
}

// Goes by the table's current row, which is -1 when there is none; the user is then told to pick a
// row and the caller gets nullopt. Callers simply return on that, with no message of their own.
std::optional<std::int64_t> TicketsTab::_selected_id()
{
    const int row = table->currentRow();
    if (row < 0) {
        MessageBox::warning(this, QStringLiteral("Выбор"), QStringLiteral("Выберите строку."));
        return std::nullopt;
    }
    return cell_text(table, row, ID_COLUMN).toLongLong();
}

void TicketsTab::add_ticket()
{
    guarded(this, [this] {
        // Built inside guarded() because the constructor already queries the database and may
        // throw.
        TicketDialog dialog(db_, std::nullopt, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        db_.add_ticket(dialog.get_data());
        load();
    });
}

void TicketsTab::edit_ticket()
{
    const std::optional<std::int64_t> ticket_id = _selected_id();
    if (!ticket_id)
        return;
    // Still the row _selected_id() read the id from, and known not to be negative, since that call
    // returned a value.
    const int row = table->currentRow();
    const QString price_text = cell_text(table, row, PRICE_COLUMN);
    const std::optional<double> price = price_of(price_text);
    // Checked before the dialog opens: a row whose price cell is empty or unreadable stops here
    // with a message instead of starting the form with a made-up price.
    if (!price) {
        show_error(this, QStringLiteral("Цена «%1» не является числом.").arg(price_text));
        return;
    }
    guarded(this, [&] {
        TicketDialog dialog(db_, TicketPrefill{*ticket_id, *price, cell_text(table, row, STATUS_COLUMN)}, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        try {
            db_.update_ticket(*ticket_id, dialog.get_data(), dialog.stored_ticket());
        } catch (const DatabaseError& error) {
            // A ticket deleted meanwhile is dropped from the list after the refusal; any
            // other failure leaves the list and its current row as they were.
            if (!error.row_gone())
                throw;
            show_error(this, error.message());
        }
        // Reached after a successful update and after the handled refusal; a rethrown error or a
        // cancelled dialog skips it.
        load();
    });
}

void TicketsTab::delete_ticket()
{
    const std::optional<std::int64_t> ticket_id = _selected_id();
    if (!ticket_id)
        return;
    // Asked before any database work; any answer but Yes leaves the ticket alone.
    if (MessageBox::question(this, QStringLiteral("Удаление"), QStringLiteral("Удалить билет #%1?").arg(*ticket_id))
        != QMessageBox::Yes)
        return;
    guarded(this, [&] {
        db_.delete_ticket(*ticket_id);
        load();
    });
}

void TicketsTab::sell_ticket()
{
    const std::optional<std::int64_t> ticket_id = _selected_id();
    if (!ticket_id)
        return;
    guarded(this, [&] {
        // The buyer list is queried while the dialog is built, so this too belongs inside
        // guarded().
        SellDialog dialog(db_, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        db_.sell_ticket(*ticket_id, current_id(dialog.user_cb), dialog.method_cb->currentText());
        // A sale that throws skips both this message and the reload. If only the reload fails, its
        // error appears after this box is closed.
        MessageBox::information(this, QStringLiteral("Успех"), QStringLiteral("Билет продан!"));
        load();
    });
}
