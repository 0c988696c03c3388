#pragma once

#include "db/row_record.h"

#include <QWidget>

#include <functional>

class Database;
class QLabel;
class QTableWidget;

// Two fixed reports shown one at a time in one table: revenue by show and the latest
// audit log entries. It only reads, and only when a report is asked for.
class ReportsTab : public QWidget {
    Q_OBJECT
public:
    explicit ReportsTab(Database& db, QWidget* parent = nullptr);

    void show_revenue();
    void show_audit();

    QTableWidget* report_table;
    QLabel* summary_lbl;

private:
    // Runs the query first; only when it succeeds are the columns, rows and summary
    // replaced. A failure is shown in a message box and changes nothing.
    void show_report(const std::function<Rows()>& query, const QStringList& headers, const QStringList& keys,
                     const std::function<QString(const Rows&)>& summary);

    Database& db_;
};
