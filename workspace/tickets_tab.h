#pragma once

#include "db/records.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class Database;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The ticket list with its search and status filter; staff add, edit, delete and sell
// tickets here. Every action shows its own failure and leaves the table's rows as they were.
class TicketsTab : public QWidget {
    Q_OBJECT
public:
    // The table's column headers and the result labels shown under them, in column order.
    static const QStringList HEADERS;
    static const QStringList KEYS;

    TicketsTab(Database& db, const SignedInUser& user, QWidget* parent = nullptr);

    void refresh();
    void add_ticket();
    void edit_ticket();
    void delete_ticket();
    void sell_ticket();

    QLineEdit* search_edit;
    QComboBox* status_filter;
    QTableWidget* table;
    QPushButton* btn_search;
    QPushButton* btn_add;
    QPushButton* btn_edit;
    QPushButton* btn_delete;
    QPushButton* btn_sell;
    QPushButton* btn_export;
    QPushButton* btn_refresh;

private:
    std::optional<std::int64_t> _selected_id();
    void load();
    // Runs one action: its database work and what follows it. Any failure ends it there
    // and is shown as "Ошибка" with the failure's text.

    Database& db_;
    SignedInUser user_;
};
