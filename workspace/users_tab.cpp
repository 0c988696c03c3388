/*
 * Lists the accounts, searchable, and lets an admin add one or switch one between active and
 * blocked. refresh() queries with the search text and refills the table; both actions do their
 * database work in guarded() and call refresh() only if it succeeded. Switching takes the
 * account's id and present state from the cells of the current row, so it acts on what the table
 * shows.
 */
#include "workspace/users_tab.h"

#include "db/database.h"
#include "presentation/csv.h"
#include "presentation/message_box.h"
#include "presentation/result_table.h"
#include "workspace/guarded.h"
#include "workspace/user_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The second letter of "Фaмилия" is a Latin "a", unlike the dialog's "Фамилия:".
const QStringList HEADERS = {
    QStringLiteral("ID"),        QStringLiteral("Фaмилия"), QStringLiteral("Имя"),
    QStringLiteral("Отчество"),  QStringLiteral("Дата рожд."),      QStringLiteral("Телефон"),
    QStringLiteral("Email"),     QStringLiteral("Роль"),            QStringLiteral("Активен"),
    QStringLiteral("Дата регистр."),
};
// Same order as HEADERS, and the two constants below are positions in it: "user_id" is at 0 and
// "is_active" at 8.
const QStringList KEYS = {
    QStringLiteral("user_id"), QStringLiteral("last_name"), QStringLiteral("name"),
    QStringLiteral("mid_name"), QStringLiteral("birthdate"), QStringLiteral("phone"),
    QStringLiteral("email"), QStringLiteral("role"), QStringLiteral("is_active"),
    QStringLiteral("created_at"),
};
constexpr int ID_COLUMN = 0;
constexpr int ACTIVE_COLUMN = 8;

// Returns empty text for a cell that has no item, sparing the caller a null check.
QString cell_text(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

UsersTab::UsersTab(Database& db, const SignedInUser& user, QWidget* parent)
    : QWidget(parent),
      search_edit(new QLineEdit),
      table(make_table(HEADERS)),
      btn_search(new QPushButton(QStringLiteral("🔍 Найти"))),
      btn_add(new QPushButton(QStringLiteral("➕ Добавить"))),
      btn_toggle(new QPushButton(QStringLiteral("🔒 Активировать/Блок."))),
      btn_export(new QPushButton(QStringLiteral("📤 Экспорт CSV"))),
      btn_refresh(new QPushButton(QStringLiteral("🔄 Обновить"))),
      db_(db),
      user_(user)
{
    search_edit->setPlaceholderText(QStringLiteral("ФИО, email..."));

    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("Поиск:")));
    search_row->addWidget(search_edit);
    search_row->addWidget(btn_search);

    auto* button_row = new QHBoxLayout;
    for (QPushButton* button : {btn_add, btn_toggle, btn_export, btn_refresh})
        button_row->addWidget(button);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(search_row);
    layout->addWidget(table);
    layout->addLayout(button_row);

    // Every other role can still search, export and refresh.
    if (user_.role != QLatin1String("admin")) {
        btn_add->hide();
        btn_toggle->hide();
    }

    connect(btn_search, &QPushButton::clicked, this, &UsersTab::refresh);
    connect(btn_add, &QPushButton::clicked, this, &UsersTab::add_user);
    connect(btn_toggle, &QPushButton::clicked, this, &UsersTab::toggle_user);
    connect(btn_export, &QPushButton::clicked, this, [this] { export_to_csv(table, this); });
    connect(btn_refresh, &QPushButton::clicked, this, &UsersTab::refresh);

    // Fills the table for the first time, so it has to follow the creation of the table and the
    // search field.
    refresh();
}

// The query completes before fill_table() is entered, so a failed one leaves the previous rows in
// place.
void UsersTab::refresh()
{
    guarded(this, [this] { fill_table(table, db_.get_users(search_edit->text()), KEYS); });
}

void UsersTab::add_user()
{
    // Stays outside guarded(), since building this form needs no database.
    UserDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The form's values are read inside the call, while the dialog is still alive. refresh()
    // brings its own guarded(), so it runs after this one rather than within it.
    if (guarded(this, [&] { db_.add_user(dialog.get_data()); }))
        refresh();
}

void UsersTab::toggle_user()
{
    const int row = table->currentRow();
    if (row < 0) {
        MessageBox::warning(this, QStringLiteral("Выбор"), QStringLiteral("Выберите пользователя."));
        return;
    }
    const std::int64_t user_id = cell_text(table, row, ID_COLUMN).toLongLong();
    // Compares the cell's displayed text, so a change in how the table spells a true value has to
    // be made here too. Anything other than "True", an empty cell included, counts as inactive.
    const bool active = cell_text(table, row, ACTIVE_COLUMN) == QLatin1String("True");
    // Passes the opposite of the state shown: a row reading "True" makes `active` true and sends
    // false. The state is not read again from the database first.
    if (guarded(this, [&] { db_.toggle_user_active(user_id, !active); }))
        refresh();
}
