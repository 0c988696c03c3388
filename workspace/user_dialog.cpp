/*
 * Collects the fields of a new account and hands them back as one record. The constructor lays out
 * the inputs and ties Save and Cancel to accept() and reject(). get_data() reads the widgets at
 * the moment it is called, so the caller uses it after exec() reports acceptance and while the
 * dialog still exists.
 */
#include "workspace/user_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

UserDialog::UserDialog(QWidget* parent)
    : QDialog(parent),
      last_name_edit(new QLineEdit),
      name_edit(new QLineEdit),
      mid_name_edit(new QLineEdit),
      email_edit(new QLineEdit),
      phone_edit(new QLineEdit),
      birth_edit(new QLineEdit),
      pass_edit(new QLineEdit),
      role_cb(new QComboBox)
{
    setWindowTitle(QStringLiteral("Добавить пользователя"));
    setFixedWidth(400);

    birth_edit->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    pass_edit->setEchoMode(QLineEdit::Password);
    // The first item becomes current, so the role is "buyer" unless changed. The item text itself
    // is returned as the role, so renaming an item changes the data.
    role_cb->addItems({QStringLiteral("buyer"), QStringLiteral("cashier"), QStringLiteral("admin")});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Installed on the dialog, so the inputs and the button box added below become its children
    // and are deleted with it.
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Фамилия:"), last_name_edit);
    form->addRow(QStringLiteral("Имя:"), name_edit);
    form->addRow(QStringLiteral("Отчество:"), mid_name_edit);
    form->addRow(QStringLiteral("Email:"), email_edit);
    form->addRow(QStringLiteral("Телефон:"), phone_edit);
    form->addRow(QStringLiteral("Дата рождения:"), birth_edit);
    form->addRow(QStringLiteral("Пароль:"), pass_edit);
    form->addRow(QStringLiteral("Роль:"), role_cb);
    form->addRow(buttons);
}

NewUserData UserDialog::get_data() const
{
    const QString birthdate = birth_edit->text().trimmed();
    // Designated initializers have to follow the order in which NewUserData declares its fields.
    return NewUserData{
        .last_name = last_name_edit->text().trimmed(),
        .name = name_edit->text().trimmed(),
        .mid_name = mid_name_edit->text().trimmed(),
        .email = email_edit->text().trimmed(),
        .phone = phone_edit->text().trimmed(),
        .birthdate = birthdate.isEmpty() ? std::nullopt : std::optional<QString>(birthdate),
        .password = pass_edit->text(),
        .role = role_cb->currentText(),
    };
}
