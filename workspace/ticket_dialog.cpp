#include "workspace/ticket_dialog.h"

#include "db/database.h"
#include "workspace/guarded.h"
#include "workspace/list_items.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSignalBlocker>

namespace {

const QStringList STATUSES = {QStringLiteral("доступен"), QStringLiteral("бронь"), QStringLiteral("продан"),
                              QStringLiteral("возврат")};

void add_items(QComboBox* list, const Rows& rows, const QString& id_label, const QString& text_label)
{
    for (const RowRecord& row : rows)
        list->addItem(value_text(row.value(text_label)), id_data(row.value(id_label)));
}

// Makes the item with this id current; a list without it stays as it is.
void select_id(QComboBox* list, const Value& id)
{
    const int index = list->findData(id_data(id));
    if (index >= 0)
        list->setCurrentIndex(index);
}

}  // namespace

TicketDialog::TicketDialog(Database& db, std::optional<TicketPrefill> prefill, QWidget* parent)
    : QDialog(parent),
      // Parented at once, so a failed query while the dialog is built leaks nothing.
      show_cb(new QComboBox(this)),
      acc_cb(new QComboBox(this)),
      hall_cb(new QComboBox(this)),
      seat_cb(new QComboBox(this)),
      dt_edit(new QDateTimeEdit(QDateTime::currentDateTime(), this)),
      price_spin(new QDoubleSpinBox(this)),
      status_cb(new QComboBox(this)),
      db_(db),
      prefill_(std::move(prefill))
{
    setWindowTitle(prefill_ ? QStringLiteral("Редактировать билет") : QStringLiteral("Добавить билет"));
    setMinimumWidth(420);

    add_items(show_cb, db_.get_shows(), QStringLiteral("show_id"), QStringLiteral("title"));
    add_items(acc_cb, db_.get_accounting_list(), QStringLiteral("accounting_id"), QStringLiteral("manager_name"));
    add_items(hall_cb, db_.get_halls(), QStringLiteral("hall_id"), QStringLiteral("name"));
    // Connected only now, so filling the hall list starts no reload.
    connect(hall_cb, &QComboBox::currentIndexChanged, this, &TicketDialog::hall_changed);
    _load_seats();

    dt_edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    dt_edit->setCalendarPopup(false);
    // The style sheet's frame leaves the step buttons without arrows; typing, the arrow
    // keys and the mouse wheel still step the values.
    dt_edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    price_spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    price_spin->setRange(0, 99999);
    price_spin->setDecimals(2);
    price_spin->setSuffix(QStringLiteral(" ₽"));
    price_spin->setValue(0);
    status_cb->addItems(STATUSES);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Спектакль:"), show_cb);
    form->addRow(QStringLiteral("Кассир:"), acc_cb);
    form->addRow(QStringLiteral("Зал:"), hall_cb);
    form->addRow(QStringLiteral("Место:"), seat_cb);
    form->addRow(QStringLiteral("Дата/время:"), dt_edit);
    form->addRow(QStringLiteral("Цена:"), price_spin);
    form->addRow(QStringLiteral("Статус:"), status_cb);
    form->addRow(buttons);

    if (prefill_)
        _fill();
}

TicketData TicketDialog::get_data() const
{
    return TicketData{
        current_id(acc_cb),
        current_id(show_cb),
        current_id(seat_cb),
        dt_edit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
        price_spin->value(),
        status_cb->currentText(),
    };
}

void TicketDialog::_load_seats()
{
    const std::optional<std::int64_t> hall_id = current_id(hall_cb);
    seat_cb->clear();
    if (!hall_id || *hall_id == 0)
        return;
    for (const RowRecord& seat : db_.get_seats_by_hall(*hall_id))
        seat_cb->addItem(QStringLiteral("Ряд %1, место %2 (%3)")
                             .arg(value_text(seat.value(QStringLiteral("row_number"))),
                                  value_text(seat.value(QStringLiteral("seat_number"))),
                                  value_text(seat.value(QStringLiteral("category")))),
                         id_data(seat.value(QStringLiteral("seat_id"))));
}

void TicketDialog::hall_changed()
{
    guarded(this, [this] { _load_seats(); });
}

// The stored ticket decides what the form starts with, so that saving an edit of the
// price alone leaves show, seat and date as they are. Only when the ticket is gone
// does the row's price and status stand, and saving then is refused.
void TicketDialog::_fill()
{
    double price = prefill_->price;
    QString status = prefill_->status;
    stored_ = db_.get_ticket(prefill_->ticket_id);
    if (stored_) {
        select_id(show_cb, stored_->value(QStringLiteral("show_id")));
        const int hall_before = hall_cb->currentIndex();
        {
            // Reloaded right below, where a failure reaches the caller.
            const QSignalBlocker blocker(hall_cb);
            select_id(hall_cb, stored_->value(QStringLiteral("hall_id")));
        }
        if (hall_cb->currentIndex() != hall_before)
            _load_seats();
        select_id(seat_cb, stored_->value(QStringLiteral("seat_id")));
        if (const auto* at = std::get_if<Timestamp>(&stored_->value(QStringLiteral("event_datetime")));
            at && at->infinity == Infinity::none)
            dt_edit->setDateTime(QDateTime(at->date, QTime::fromMSecsSinceStartOfDay(
                                                         static_cast<int>(at->microseconds / 1000))));
        price = value_text(stored_->value(QStringLiteral("price"))).toDouble();
        status = value_text(stored_->value(QStringLiteral("status")));
    }
    price_spin->setValue(price);
    const int index = status_cb->findText(status);
    if (index >= 0)
        status_cb->setCurrentIndex(index);
}
