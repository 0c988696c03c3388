#pragma once

#include "db/records.h"

#include <QWidget>

class Database;
class QLabel;
class QLineEdit;
class QTableWidget;

// The recorded sales with their buyer, searchable by the buyer, and the total paid.
// It only reads.
class SalesTab : public QWidget {
    Q_OBJECT
public:
    SalesTab(Database& db, const SignedInUser& user, QWidget* parent = nullptr);

    // Loads the sales matching the search text and sets the total line. A failed
    // query is shown in a message box; table and total line keep what they showed.
    void refresh();

    QLineEdit* search_edit;
    QTableWidget* table;
    QLabel* total_lbl;

private:
    Database& db_;
    SignedInUser user_;  // taken like every staff tab's, though nothing here depends on it
};
