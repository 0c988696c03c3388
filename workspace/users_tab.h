#pragma once

#include "db/records.h"

#include <QWidget>

class Database;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The accounts of the users table: search, add, block/unblock, export, reload.
// Every action reports its own failure; the table keeps its rows when a load fails.
class UsersTab : public QWidget {
    Q_OBJECT
public:
    UsersTab(Database& db, const SignedInUser& user, QWidget* parent = nullptr);

    void refresh();
    void add_user();
    void toggle_user();

    QLineEdit* search_edit;
    QTableWidget* table;
    QPushButton* btn_search;
    QPushButton* btn_add;
    QPushButton* btn_toggle;
    QPushButton* btn_export;
    QPushButton* btn_refresh;

private:

    Database& db_;
    SignedInUser user_;
};
