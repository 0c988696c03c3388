/*
 * Builds the signed-in workspace from one table that pairs each tab with the roles allowed to see
 * it. The constructor fills the title and status bar from the user, then walks the table in order
 * and constructs only the tabs that match the role. A tab the role may not see is never created,
 * so it runs no query either.
 */
#include "workspace/main_window.h"

#include "workspace/reports_tab.h"
#include "workspace/sales_tab.h"
#include "workspace/tickets_tab.h"
#include "workspace/users_tab.h"

#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>

#include <functional>
#include <vector>

const QMap<QString, QString> APP_ROLES = {
    {QStringLiteral("admin"), QStringLiteral("Администратор")},
    {QStringLiteral("cashier"), QStringLiteral("Кассир")},
    {QStringLiteral("buyer"), QStringLiteral("Покупатель")},
};

namespace {

struct TabRule {
    QString text;
    QStringList roles;  // empty: every role
    std::function<QWidget*(Database&, const SignedInUser&)> build;
};

// The tab rule: which tabs a role gets, in this order. Role codes compare exactly.
const std::vector<TabRule>& tab_rule()
{
    // Built once, on the first call. A cashier gets tickets, sales and reports; a buyer, or a code
    // not listed here such as "Admin", gets tickets alone.
    static const std::vector<TabRule> rule = {
        {QStringLiteral("🎫 Билеты"), {},
         [](Database& db, const SignedInUser& user) { return new TicketsTab(db, user); }},
        {QStringLiteral("💳 Продажи"), {QStringLiteral("admin"), QStringLiteral("cashier")},
         [](Database& db, const SignedInUser& user) { return new SalesTab(db, user); }},
        {QStringLiteral("👤 Пользователи"), {QStringLiteral("admin")},
         [](Database& db, const SignedInUser& user) { return new UsersTab(db, user); }},
        {QStringLiteral("📊 Отчёты"), {QStringLiteral("admin"), QStringLiteral("cashier")},
         [](Database& db, const SignedInUser&) { return new ReportsTab(db); }},
    };
    return rule;
}

// A missing and an empty middle name give the same result, without a trailing space: "Авдеев Ян".
QString full_name(const SignedInUser& user)
{
    QString name = user.last_name + QLatin1Char(' ') + user.name;
    if (user.mid_name && !user.mid_name->isEmpty())
        name += QLatin1Char(' ') + *user.mid_name;
    return name;
}

}  // namespace

MainWindow::MainWindow(Database& db, const SignedInUser& user, QWidget* parent)
    : QMainWindow(parent), tabs(new QTabWidget), db_(db), user_(user)
{
    const QString name = full_name(user_);
    const QString role_name = APP_ROLES.value(user_.role, user_.role);
    // Both values go in through one arg() call, so a "%2" inside a name stays as text; chained
    // calls would replace it.
    setWindowTitle(QStringLiteral("Театр — %1 (%2)").arg(name, role_name));
    resize(1100, 680);

    auto* status = new QStatusBar;
    // The size grip would show as a light square on the dark bar; the window's edges resize it.
    status->setSizeGripEnabled(false);
    setStatusBar(status);
    status->showMessage(QStringLiteral("Подключено  |  Пользователь: %1  |  Роль: %2").arg(name, role_name));

    for (const TabRule& tab : tab_rule()) {
        if (tab.roles.isEmpty() || tab.roles.contains(user_.role))
            tabs->addTab(tab.build(db_, user_), tab.text);
    }
    // The tab widget was created without a parent; from here the window owns it.
    setCentralWidget(tabs);
}
