#pragma once

#include "db/records.h"
#include "db/row_record.h"

#include <QDialog>

#include <cstdint>
#include <optional>

class Database;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;

// What the tickets tab knows of the ticket to edit: its id and the price and status
// that its row shows. The dialog prefers the stored ticket where it still exists.
struct TicketPrefill {
    std::int64_t ticket_id = 0;
    double price = 0;
    QString status;
};

// The form for a new ticket (no pre-fill) or for changing one. It checks nothing:
// the database's own rules decide.
class TicketDialog : public QDialog {
    Q_OBJECT
public:
    // Reads its lists (and in edit mode the stored ticket) at once; a failed query
    // throws DatabaseError and no dialog is built.
    TicketDialog(Database& db, std::optional<TicketPrefill> prefill, QWidget* parent = nullptr);

    TicketData get_data() const;
    // In edit mode, the stored ticket as read when the form was filled; none when it was
    // already gone. Saving writes only over exactly this.
    const std::optional<RowRecord>& stored_ticket() const { return stored_; }

    QComboBox* show_cb;
    QComboBox* acc_cb;
    QComboBox* hall_cb;
    QComboBox* seat_cb;
    QDateTimeEdit* dt_edit;
    QDoubleSpinBox* price_spin;
    QComboBox* status_cb;

private:
    void _load_seats();
    void _fill();
    void hall_changed();

    Database& db_;
    std::optional<TicketPrefill> prefill_;
    std::optional<RowRecord> stored_;
};
