/*
 * Runs a report query when its button is pressed and shows the result in a shared table with a
 * summary line below. The two public methods differ only in the query, headers, row keys and
 * summary function they hand to show_report(), which does the work for both. The export button
 * takes whatever the table holds at that moment.
 */
#include "workspace/reports_tab.h"

#include "db/database.h"
#include "presentation/csv.h"
#include "presentation/money.h"
#include "presentation/result_table.h"
#include "presentation/style.h"
#include "workspace/guarded.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

ReportsTab::ReportsTab(Database& db, QWidget* parent) : QWidget(parent), db_(db)
{
    auto* revenue_button = new QPushButton(QStringLiteral("📊 Выручка по спектаклям"));
    auto* audit_button = new QPushButton(QStringLiteral("📋 Журнал аудита"));
    auto* export_button = new QPushButton(QStringLiteral("📤 Экспорт CSV"));
    connect(revenue_button, &QPushButton::clicked, this, &ReportsTab::show_revenue);
    connect(audit_button, &QPushButton::clicked, this, &ReportsTab::show_audit);
    // The lambda reads `report_table` on the click, not now, so it may be connected before the
    // table is created below.
    connect(export_button, &QPushButton::clicked, this, [this] { export_to_csv(report_table, this); });

    auto* button_row = new QHBoxLayout;
    button_row->addWidget(revenue_button);
    button_row->addWidget(audit_button);
    button_row->addStretch();

    report_table = make_table(
        {QStringLiteral("Спектакль"), QStringLiteral("Продано билетов"), QStringLiteral("Выручка ₽")});
    summary_lbl = new QLabel;
    summary_lbl->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(BLUE_DARK));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(button_row);
    layout->addWidget(report_table);
    layout->addWidget(summary_lbl);
    layout->addWidget(export_button);
}

void ReportsTab::show_revenue()
{
    show_report([this] { return db_.revenue_by_show(); },
                {QStringLiteral("Спектакль"), QStringLiteral("Продано"), QStringLiteral("Выручка ₽")},
                {QStringLiteral("title"), QStringLiteral("sold"), QStringLiteral("revenue")},
                [](const Rows& rows) {
                    // Adds up the same rows that fill the table, so the total needs no second
                    // query.
                    return QStringLiteral("Общая выручка: ") + format_money(sum_amounts(rows, QStringLiteral("revenue")));
                });
}

void ReportsTab::show_audit()
{
    show_report([this] { return db_.get_audit_log(); },
                {QStringLiteral("ID"), QStringLiteral("Таблица"), QStringLiteral("Операция"),
                 QStringLiteral("Пользователь"), QStringLiteral("Дата/время")},
                {QStringLiteral("log_id"), QStringLiteral("table_name"), QStringLiteral("operation"),
                 QStringLiteral("changed_by"), QStringLiteral("changed_at")},
                [](const Rows& rows) { return QStringLiteral("Записей в журнале: %1").arg(rows.size()); });
}

// `headers` and `keys` must run in parallel: the key at position 2 supplies the column under the
// header at position 2. The summary function must also cope with an empty result, since a query
// without rows still counts as a success.
void ReportsTab::show_report(const std::function<Rows()>& query, const QStringList& headers,
                             const QStringList& keys, const std::function<QString(const Rows&)>& summary)
{
    Rows rows;
    if (!guarded(this, [&] { rows = query(); }))
        return;
    // The reports differ in width, three columns for revenue and five for the audit log, and Qt
    // ignores header labels beyond the current column count, so the count is set first.
    report_table->setColumnCount(static_cast<int>(headers.size()));
    report_table->setHorizontalHeaderLabels(headers);
    fill_table(report_table, rows, keys);
    summary_lbl->setText(summary(rows));
}
