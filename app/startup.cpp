#include "app/startup.h"

#include "app/command_line.h"
#include "app/db_connect_dialog.h"
#include "app/login_dialog.h"
#include "db/database.h"
#include "db/transport_security.h"
#include "presentation/message_box.h"
#include "presentation/style.h"
#include "workspace/main_window.h"

#include <QApplication>

#include <malloc.h>

#include <climits>
#include <optional>

namespace {

constexpr int EXIT_NOT_ACCEPTED = 0;
constexpr int EXIT_NO_SESSION = 1;

std::optional<ConnectionConfig> base_settings(const std::function<ConnectionConfig()>& base_config)
{
    try {
        return base_config();
    } catch (const ConfigError& error) {
        MessageBox::critical(nullptr, QStringLiteral("Ошибка"), error.message());
        return std::nullopt;
    }
}

// The proven configuration of the chosen login, or nothing when the dialog was not accepted.
std::optional<ConnectionConfig> choose_connection(const ConnectionConfig& base)
{
    DBConnectDialog dialog(base);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selected_config();
}

bool open_working_session(Database& db, const ConnectionConfig& config)
{
    if (db.connect(config))
        return true;
    MessageBox::critical(nullptr, QStringLiteral("Ошибка"),
                         QStringLiteral("Не удалось подключиться к базе данных.\n")
                             + explained_connect_failure(db.connect_failure()));
    return false;
}

}  // namespace

int run_stages(const std::function<ConnectionConfig()>& base_config)
{
    const auto base = base_settings(base_config);
    if (!base)
        return EXIT_NO_SESSION;
    const auto config = choose_connection(*base);
    if (!config)
        return EXIT_NOT_ACCEPTED;
    // The working session lives until the process ends; it is never closed explicitly.
    Database db;
    if (!open_working_session(db, *config))
        return EXIT_NO_SESSION;
    // The sign-in dialog's own session stays open beside the working one until the run ends.
    LoginDialog login;
    login.set_db_config(*config);
    if (login.exec() != QDialog::Accepted)
        return EXIT_NOT_ACCEPTED;
    MainWindow window(db, *login.user_data());
    window.show();
    return QApplication::exec();
}

void keep_freed_memory()
{
    // The largest limits glibc takes: nothing is trimmed from the heap, and only blocks
    // above 32 MiB (a table's own index of its cells) are mapped apart.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

int run_application(int argc, char** argv)
{
    // Help, version and refusals need no display, so they come before the application object.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const auto status = answer_command_line(arguments))
        return *status;
    keep_freed_memory();
    QApplication app(argc, argv);
    app.setStyleSheet(STYLE);  // before the first dialog, so every window takes it
    return run_stages(DB_CONFIG);
}
