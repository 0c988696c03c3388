/*
 * Lists sales in a table under a search field, with a summary line below it. The constructor and
 * the find button both run refresh(), which queries the database with the current search text,
 * fills the table and computes the summary from the same rows, so the two describe one result. The
 * export button works on the table as it stands and starts no query.
 */
#include "workspace/sales_tab.h"

#include "db/database.h"
#include "presentation/csv.h"
#include "presentation/money.h"
#include "presentation/result_table.h"
#include "presentation/style.h"
#include "workspace/guarded.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QStringList HEADERS = {
    QStringLiteral("ID продажи"), QStringLiteral("Покупатель"), QStringLiteral("Email"),
    QStringLiteral("Спектакль"),  QStringLiteral("Дата показа"), QStringLiteral("Цена ₽"),
    QStringLiteral("Оплачено ₽"), QStringLiteral("Способ"),     QStringLiteral("Дата продажи"),
};
// Matched to HEADERS by position: "price" is sixth here as "Цена ₽" is there. A column added or
// moved in one list has to change in the other too.
const QStringList KEYS = {
    QStringLiteral("sale_id"),     QStringLiteral("buyer"),          QStringLiteral("email"),
    QStringLiteral("show_title"),  QStringLiteral("event_datetime"), QStringLiteral("price"),
    QStringLiteral("amount_paid"), QStringLiteral("payment_method"), QStringLiteral("sale_datetime"),
};

}  // namespace

SalesTab::SalesTab(Database& db, const SignedInUser& user, QWidget* parent)
    : QWidget(parent), db_(db), user_(user)
{
    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("Имя покупателя, спектакль, email..."));
    auto* find_button = new QPushButton(QStringLiteral("🔍 Найти"));
    auto* export_button = new QPushButton(QStringLiteral("📤 Экспорт CSV"));
    connect(find_button, &QPushButton::clicked, this, &SalesTab::refresh);
    connect(export_button, &QPushButton::clicked, this, [this] { export_to_csv(table, this); });

    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("Поиск:")));
    search_row->addWidget(search_edit);
    search_row->addWidget(find_button);
    search_row->addWidget(export_button);

    table = make_table(HEADERS);
    total_lbl = new QLabel;
    total_lbl->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; padding: 4px;").arg(BLUE_DARK));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(search_row);
    layout->addWidget(table);
    layout->addWidget(total_lbl);

    // Comes last because refresh() uses the search field, the table and the total label, which are
    // created above.
    refresh();
}

void SalesTab::refresh()
{
    Rows rows;
    if (!guarded(this, [&] { rows = db_.get_sales(search_edit->text()); }))
        return;
    fill_table(table, rows, KEYS);
    // Adds up what was paid, not the ticket price, and only over the rows just loaded, so a search
    // narrows the total as well as the list.
    total_lbl->setText(QStringLiteral("Итого: %1  |  Записей: %2")
                           .arg(format_money(sum_amounts(rows, QStringLiteral("amount_paid"))))
                           .arg(rows.size()));
}
