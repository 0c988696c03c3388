#pragma once

#include <QDialog>

class Database;
class QComboBox;

// Asks for the buyer (every account, of any role, blocked ones too) and the payment
// method of a sale. The item data of `user_cb` is the buyer's user_id.
class SellDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the accounts at once; a failed query throws DatabaseError.
    explicit SellDialog(Database& db, QWidget* parent = nullptr);

    QComboBox* user_cb;
    QComboBox* method_cb;
};
