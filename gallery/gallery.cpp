// Opens every window and dialog of the program against the demo database, the way a user
// reaches it, and saves a picture of each. Run by tools/screenshots.sh on a virtual display.
//   theatre_gallery OUTPUT_DIR   (the office login in THEATRE_GALLERY_LOGIN and _PASSWORD)
#include "app/db_connect_dialog.h"
#include "app/login_dialog.h"
#include "app/profiles.h"
#include "db/database.h"
#include "presentation/style.h"
#include "workspace/main_window.h"
#include "workspace/reports_tab.h"
#include "workspace/tickets_tab.h"
#include "workspace/users_tab.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Set once in main() before the first picture; save() resolves every file name against it.
QDir output;
// Counts pictures not written, dialogs that never opened and refused sign-ins. A failure does not
// stop the run: the remaining pictures are still taken, and main() turns a count above zero into
// exit code 1.
int failures = 0;

// The widget as it shows, under a title bar with its window title: the virtual display
// has no window manager to draw one.
QImage picture(QWidget* widget)
{
    const QPixmap content = widget->grab();
    constexpr int BAR = 26;
    // The image is taller than the grab by the bar alone: a 400x300 widget gives 400x326, with the
    // content drawn from y = 26 down.
    QImage image(content.width(), content.height() + BAR, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#3a3f47")));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = widget->font();
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, image.width(), BAR), Qt::AlignCenter, widget->window()->windowTitle());
    painter.drawPixmap(0, BAR, content);
    return image;
}

void save(QWidget* widget, const QString& name)
{
    // Lets pending layout, show and paint events run first, so that the grab does not catch a
    // half-built window. Timers fire here too, which is why photograph_modal() stops its poll
    // before saving.
    QApplication::processEvents();
    const QString path = output.filePath(name + QStringLiteral(".png"));
    if (!picture(widget).save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Closes a dialog without changing anything: No for a question, else reject.
void dismiss(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // The order matters: a Yes/No question is declined through No, while a plain notice has
        // neither No nor Cancel and is closed by Ok. button() gives null for a button the box does
        // not have.
        for (auto button : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
            if (box->button(button)) {
                box->button(button)->click();
                return;
            }
    }
    // Also reached by a message box with none of the three buttons, since QMessageBox is itself a
    // QDialog.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
}

// Runs `trigger`, which opens a modal dialog; photographs the dialog as `name` and closes it.
// `prepare` may fill the dialog's fields first. A dialog that never shows is a failure.
void photograph_modal(const QString& name, const std::function<void()>& trigger,
                      const std::function<void(QWidget*)>& prepare = {})
{
    // The trigger blocks in the dialog's own event loop, so the work happens in a timer that this
    // nested loop keeps serving. Once the dialog is dismissed, the trigger returns and `seen`
    // tells whether the timer found anything. A trigger should open just one modal: the poll has
    // stopped by then, and a second one would wait with nobody to close it.
    bool seen = false;
    // A modal that is already open when the trigger runs must not be mistaken for the new one.
    QWidget* const before = QApplication::activeModalWidget();
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == before || !modal->isVisible())
            return;
        // Stopped before save(), whose processEvents() could otherwise fire the timer again and
        // photograph the same dialog twice.
        poll.stop();
        seen = true;
        if (prepare)
            prepare(modal);
        save(modal, name);
        dismiss(modal);
    });
    poll.start();
    trigger();
    // Matters when the trigger returned without a modal: the timer is still running then.
    poll.stop();
    if (!seen) {
        std::fprintf(stderr, "%s: no dialog opened\n", qPrintable(name));
        ++failures;
    }
}

// Finds a child by its exact text, emoji included, so a relabelled button has to be changed in the
// gallery as well. Descendants at any depth are searched, and the first match wins.
template <typename Kind>
Kind* child_with_text(QWidget* parent, const QString& text)
{
    for (auto* widget : parent->findChildren<Kind*>())
        if (widget->text() == text)
            return widget;
    return nullptr;
}

// The first row whose status column holds `status`.
int row_with_status(QTableWidget* table, const QString& status)
{
    int column = -1;
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c)->text() == QStringLiteral("Статус"))
            column = c;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, column) && table->item(r, column)->text() == status)
            return r;
    // Row 0 is the fallback both when no row has the status and when there is no such column, as
    // item() gives null for column -1.
    return 0;
}

// Writes the profiles file and closes it before building the dialog, so the entries are on disk
// whenever the dialog reads them. main() has already made sure that no such file existed.
void connection_dialog(const ConnectionConfig& base, const QString& office_login)
{
    // Two saved logins that work and one whose password has since been changed on the server.
    QFile file(PROFILES_FILE);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("[{\"user\": \"%1\"}, {\"user\": \"kassa_zal2\"}, "
                              "{\"user\": \"kassa_old\", \"password\": \"старый\"}]")
                   .arg(office_login)
                   .toUtf8());
    file.close();

    DBConnectDialog dialog(base);
    dialog.show();
    save(&dialog, QStringLiteral("01-connection"));

    // This login is also the first entry of the file just written, so the dialog is asked to add
    // an account it already has.
    dialog.user_edit->setText(office_login);
    photograph_modal(QStringLiteral("40-box-information"), [&] {
        child_with_text<QPushButton>(&dialog, QStringLiteral("🔌 Подключиться с новым аккаунтом"))->click();
    });
    dialog.user_edit->clear();
    // Rows count from 0, so this is the third entry, kassa_old with its outdated password. It
    // relies on the list keeping the order of the file.
    dialog.list_widget->setCurrentRow(2);
    photograph_modal(QStringLiteral("42-box-critical"), [&] { dialog.btn_connect->click(); });
    dialog.list_widget->setCurrentRow(0);
}

// Uses show() rather than exec(), so nothing blocks: the filled form is photographed and then
// destroyed with the scope, never submitted.
void sign_in_dialog(const ConnectionConfig& config)
{
    LoginDialog dialog;
    dialog.set_db_config(config);
    dialog.email_edit->setText(QStringLiteral("cashier@theatre.local"));
    dialog.pass_edit->setText(QStringLiteral("cashier123"));
    dialog.show();
    save(&dialog, QStringLiteral("02-sign-in"));
}

// A little of a day's work at the office, so that the audit log has entries to show.
void office_work(Database& db)
{
    const auto buyer = db.verify_password(QStringLiteral("buyer@theatre.local"), QStringLiteral("buyer123"));
    const Rows available = db.get_tickets(QString(), QStringLiteral("доступен"));
    const QString methods[] = {QStringLiteral("карта"), QStringLiteral("наличные"), QStringLiteral("онлайн")};
    // Sells at most three tickets, each with a different payment method. With only two available,
    // the first goes by card, the second by cash, and the loop ends.
    for (std::size_t i = 0; i < 3 && i < available.size(); ++i)
        db.sell_ticket(std::get<std::int64_t>(available[i].value(QStringLiteral("ticket_id"))), buyer->user_id,
                       methods[i]);
    const auto blocked = db.verify_password(QStringLiteral("cashier@theatre.local"), QStringLiteral("cashier123"));
    // Off and on again makes two changes but leaves the account active, which the cashier's window
    // needs when it signs in later.
    db.toggle_user_active(blocked->user_id, false);
    db.toggle_user_active(blocked->user_id, true);
}

void main_window(Database& db, const QString& role, const QString& email, const QString& password)
{
    const auto user = db.verify_password(email, password);
    if (!user) {
        std::fprintf(stderr, "%s: sign-in refused\n", qPrintable(email));
        ++failures;
        return;
    }
    MainWindow window(db, *user);
    window.show();
    // The second digit keeps the roles in order when the files are sorted: 10-admin, 11-cashier,
    // 12-buyer. Tab numbers start at 1, so the first tab can give 10-admin-1-tickets.
    const QString prefix = QStringLiteral("1%1-%2").arg(role == QLatin1String("admin") ? 0 : role == QLatin1String("cashier") ? 1 : 2).arg(role);
    for (int i = 0; i < window.tabs->count(); ++i) {
        window.tabs->setCurrentIndex(i);
        QWidget* page = window.tabs->widget(i);
        if (auto* reports = qobject_cast<ReportsTab*>(page)) {
            // One tab holds two reports, so each is brought up and saved before the next replaces
            // it.
            reports->show_revenue();
            save(&window, QStringLiteral("%1-%2-revenue").arg(prefix).arg(i + 1));
            reports->show_audit();
            save(&window, QStringLiteral("%1-%2-audit").arg(prefix).arg(i + 1));
        } else {
            const QString names[] = {QStringLiteral("tickets"), QStringLiteral("sales"), QStringLiteral("users")};
            // The page's type picks the name: tickets is 0, users is 2, and a page that is neither
            // counts as sales. A new kind of tab needs a case here, or its picture will be named
            // sales.
            const int kind = qobject_cast<TicketsTab*>(page) ? 0 : qobject_cast<UsersTab*>(page) ? 2 : 1;
            save(&window, QStringLiteral("%1-%2-%3").arg(prefix).arg(i + 1).arg(names[kind]));
        }
    }
    if (role != QLatin1String("admin"))
        return;

    // The dialogs, opened from the admin's tabs as a user opens them.
    window.tabs->setCurrentIndex(0);
    auto* tickets = qobject_cast<TicketsTab*>(window.tabs->widget(0));
    photograph_modal(QStringLiteral("30-ticket-add"), [&] { tickets->btn_add->click(); });
    // Edit, sale and delete all act on this row. It stays usable for all three because dismiss()
    // rejects the first two dialogs and answers No to the delete question.
    tickets->table->selectRow(row_with_status(tickets->table, QStringLiteral("доступен")));
    photograph_modal(QStringLiteral("31-ticket-edit"), [&] { tickets->btn_edit->click(); });
    photograph_modal(QStringLiteral("32-sale"), [&] { tickets->btn_sell->click(); });
    photograph_modal(QStringLiteral("43-box-question"), [&] { tickets->btn_delete->click(); });
    // Takes the current cell away, so that the sell button that opened the sale dialog above now
    // has no ticket to work on and a warning is expected.
    tickets->table->setCurrentCell(-1, -1);
    photograph_modal(QStringLiteral("41-box-warning"), [&] { tickets->btn_sell->click(); });

    // The users tab is found by type rather than position, and brought to the front before its
    // button is clicked.
    for (int i = 0; i < window.tabs->count(); ++i)
        if (auto* users = qobject_cast<UsersTab*>(window.tabs->widget(i))) {
            window.tabs->setCurrentIndex(i);
            photograph_modal(QStringLiteral("33-user"), [&] { users->btn_add->click(); });
        }
}

}  // namespace

int main(int argc, char** argv)
{
    // Built before the argument check because QApplication removes the options Qt handles itself,
    // such as -platform, from argc and argv. Exit code 2 means the run was refused before any
    // picture.
    QApplication app(argc, argv);
    app.setStyleSheet(STYLE);
    if (argc != 2) {
        std::fprintf(stderr, "usage: theatre_gallery OUTPUT_DIR\n");
        return 2;
    }
    // The gallery writes a profiles file of its own: never over somebody's real one.
    if (QFile::exists(PROFILES_FILE)) {
        std::fprintf(stderr, "%s exists; run the gallery with HOME set to an empty folder\n", qPrintable(PROFILES_FILE));
        return 2;
    }
    output.setPath(QString::fromLocal8Bit(argv[1]));
    output.mkpath(QStringLiteral("."));
    const QString login = qEnvironmentVariable("THEATRE_GALLERY_LOGIN");
    const ConnectionConfig config = with_login(DB_CONFIG(), login, qEnvironmentVariable("THEATRE_GALLERY_PASSWORD"));

    // These two dialogs come before the gallery's own connection, so their pictures are attempted
    // even if the database does not answer.
    connection_dialog(DB_CONFIG(), login);
    sign_in_dialog(config);
    Database db;
    if (!db.connect(config)) {
        std::fprintf(stderr, "the demo database does not answer\n");
        return 1;
    }
    // Has to precede the admin's window, whose audit report is photographed with these entries in
    // it.
    office_work(db);
    main_window(db, QStringLiteral("admin"), QStringLiteral("admin@theatre.local"), QStringLiteral("admin123"));
    main_window(db, QStringLiteral("cashier"), QStringLiteral("cashier@theatre.local"), QStringLiteral("cashier123"));
    main_window(db, QStringLiteral("buyer"), QStringLiteral("buyer@theatre.local"), QStringLiteral("buyer123"));
    return failures == 0 ? 0 : 1;
}
