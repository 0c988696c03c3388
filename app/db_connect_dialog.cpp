/*
 * Lets the user pick a saved login or enter a new one, and closes as accepted only after a test
 * connection with that login has opened. Both ways run through _build_config, _test_connection and
 * _accept_with, and a failure on either leaves the dialog open for another try. The rows of
 * list_widget mirror `_profiles` index for index, so every change to the profiles has to be
 * followed by _populate_list. Adding or deleting a profile also saves the whole list at once.
 */
#include "app/db_connect_dialog.h"

#include "db/database.h"
#include "db/transport_security.h"
#include "presentation/message_box.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The object name is a role shared by several buttons, so it cannot serve to find one of them. The
// button starts without a parent and gets its owner when the caller adds it to a layout.
QPushButton* named_button(const QString& text, const char* object_name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(object_name));
    return button;
}

}  // namespace

DBConnectDialog::DBConnectDialog(const ConnectionConfig& base, QWidget* parent)
    : QDialog(parent), base_(base), _profiles(load_profiles())
{
    setWindowTitle(QStringLiteral("Подключение к базе данных"));
    setFixedWidth(440);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* header = new QLabel(QStringLiteral("🎭 Театр — Подключение к БД"));
    header->setObjectName(QStringLiteral("header"));
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    auto* saved_box = new QGroupBox(QStringLiteral("Сохранённые подключения"));
    auto* saved_layout = new QVBoxLayout(saved_box);
    list_widget = new QListWidget;
    list_widget->setMinimumHeight(120);
    saved_layout->addWidget(list_widget);
    auto* buttons = new QHBoxLayout;
    btn_connect = named_button(QStringLiteral("✅ Подключиться"), "success");
    auto* btn_delete = named_button(QStringLiteral("🗑️ Удалить"), "danger");
    buttons->addWidget(btn_connect);
    buttons->addWidget(btn_delete);
    saved_layout->addLayout(buttons);
    layout->addWidget(saved_box);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto* new_box = new QGroupBox(QStringLiteral("Новое подключение"));
    auto* form = new QFormLayout(new_box);
    user_edit = new QLineEdit;
    user_edit->setPlaceholderText(QStringLiteral("Пользователь PostgreSQL"));
    pass_edit = new QLineEdit;
    pass_edit->setEchoMode(QLineEdit::Password);
    pass_edit->setPlaceholderText(QStringLiteral("Пароль"));
    auto* btn_new = named_button(QStringLiteral("🔌 Подключиться с новым аккаунтом"), "secondary");
    form->addRow(QStringLiteral("Логин:"), user_edit);
    form->addRow(QStringLiteral("Пароль:"), pass_edit);
    form->addRow(btn_new);
    layout->addWidget(new_box);

    auto* btn_cancel = named_button(QStringLiteral("Отмена"), "secondary");
    layout->addWidget(btn_cancel);

    connect(btn_connect, &QPushButton::clicked, this, &DBConnectDialog::_accept_selected);
    connect(list_widget, &QListWidget::itemDoubleClicked, this, &DBConnectDialog::_accept_selected);
    connect(btn_delete, &QPushButton::clicked, this, &DBConnectDialog::_delete_selected);
    connect(btn_new, &QPushButton::clicked, this, &DBConnectDialog::_connect_new);
    connect(btn_cancel, &QPushButton::clicked, this, &DBConnectDialog::reject);
    // Connected before the list is filled, so selecting the first row already updates the button.
    connect(list_widget, &QListWidget::currentRowChanged, this, &DBConnectDialog::_update_connect_btn_state);

    _populate_list();
    // With no saved profiles no row is ever selected and no signal arrives, so the button has to
    // be disabled by this direct call.
    _update_connect_btn_state();
}

// Keeps row i equal to `_profiles[i]`, which the other methods rely on when they index by row. It
// also moves the selection to the first row, so a caller that wants another row must select it
// afterwards.
void DBConnectDialog::_populate_list()
{
    list_widget->clear();
    for (const auto& profile : _profiles)
        list_widget->addItem(QStringLiteral("👤  %1").arg(profile.user));
    if (!_profiles.empty())
        list_widget->setCurrentRow(0);
}

// currentRow() is -1 when nothing is selected.
void DBConnectDialog::_update_connect_btn_state() { btn_connect->setEnabled(list_widget->currentRow() >= 0); }

ConnectionConfig DBConnectDialog::_build_config(const QString& user, const QString& password) const
{
    return with_login(base_, user, password);
}

// Uses a session of its own that ends here. What the dialog hands on is the configuration, not an
// open connection.
std::optional<QString> DBConnectDialog::_test_connection(const ConnectionConfig& config)
{
    Database test;
    if (!test.connect(config))
        return explained_connect_failure(test.connect_failure());
    test.disconnect();
    return std::nullopt;
}

void DBConnectDialog::_accept_with(const ConnectionConfig& config)
{
    // Stored before accept(), so whoever reacts to the acceptance already finds the configuration.
    selected_config_ = config;
    accept();
}

void DBConnectDialog::_accept_selected()
{
    const int row = list_widget->currentRow();
    // The button is disabled without a selection, but -1 must not reach the index below by any
    // route.
    if (row < 0) {
        MessageBox::warning(this, QStringLiteral("Выбор"), QStringLiteral("Выберите профиль из списка."));
        return;
    }
    const ConnectionProfile profile = _profiles[static_cast<std::size_t>(row)];
    // Held in memory (typed in this run or read from the file), else the store's entry, else empty.
    const QString password = profile.password ? *profile.password : stored_password(profile.user);
    const ConnectionConfig config = _build_config(profile.user, password);
    // A failed test leaves the profile in the list; whether to delete it is left to the user.
    if (const auto failure = _test_connection(config)) {
        MessageBox::critical(this, QStringLiteral("Ошибка подключения"),
                             QStringLiteral("Не удалось подключиться с логином «%1».\n"
                                            "Возможно, данные устарели — удалите профиль и добавьте заново.\n%2")
                                 .arg(profile.user, *failure));
        return;
    }
    _accept_with(config);
}

void DBConnectDialog::_connect_new()
{
    // Spaces around the login are dropped, but the password is taken exactly as typed, since a
    // space may belong to it.
    const QString user = user_edit->text().trimmed();
    const QString password = pass_edit->text();
    if (user.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Ввод"), QStringLiteral("Введите логин."));
        return;
    }
    // One profile per login, compared exactly, case included. A login already listed is not
    // overwritten with the new password; its row is selected instead.
    const auto saved = std::find_if(_profiles.begin(), _profiles.end(),
                                    [&](const ConnectionProfile& profile) { return profile.user == user; });
    if (saved != _profiles.end()) {
        MessageBox::information(this, QStringLiteral("Уже есть"),
                                QStringLiteral("Профиль с логином «%1» уже сохранён.\nВыберите его из списка.").arg(user));
        // The distance from the beginning is the row: a match on the third profile gives 2.
        list_widget->setCurrentRow(static_cast<int>(saved - _profiles.begin()));
        return;
    }
    // Tested before it is added, so a mistyped login or password never reaches the saved profiles.
    const ConnectionConfig config = _build_config(user, password);
    if (const auto failure = _test_connection(config)) {
        MessageBox::critical(this, QStringLiteral("Ошибка подключения"),
                             QStringLiteral("Не удалось подключиться.\nПроверьте логин и пароль.\n") + *failure);
        return;
    }
    // The origin matters when the credential store refuses the password: save_profiles then writes
    // it to the file only for the origin `file`, so a typed one stays in memory for this run.
    _profiles.push_back({user, password, ConnectionProfile::PasswordOrigin::typed});
    save_profiles(_profiles);  // a failed save is reported there and does not stop the run
    _populate_list();
    // Refilling the list selected the first row; the new profile was appended, so it is the last
    // one.
    list_widget->setCurrentRow(list_widget->count() - 1);
    _accept_with(config);
}

void DBConnectDialog::_delete_selected()
{
    const int row = list_widget->currentRow();
    if (row < 0)
        return;
    // Copied, because the profile is erased before its login is used to remove the stored
    // password.
    const QString user = _profiles[static_cast<std::size_t>(row)].user;
    if (MessageBox::question(this, QStringLiteral("Удаление профиля"), QStringLiteral("Удалить профиль «%1»?").arg(user))
        != QMessageBox::Yes)
        return;
    // The profile must leave the list before the save: save_profiles writes the password of each
    // listed profile that holds one to the store, and would put back what forget_password removes.
    _profiles.erase(_profiles.begin() + row);
    forget_password(user);
    save_profiles(_profiles);
    _populate_list();
    // When the last profile is gone _populate_list selects nothing, and this call disables the
    // button.
    _update_connect_btn_state();
}
