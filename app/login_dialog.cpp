/*
 * Asks for an e-mail and password and checks them through the dialog's own Database. set_db_config
 * has to come before the first try_login, which needs the open session. Every failed attempt shows
 * a message and leaves the dialog open with the fields as they were.
 */
#include "app/login_dialog.h"

#include "presentation/message_box.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

LoginDialog::LoginDialog()
    : email_edit(new QLineEdit), pass_edit(new QLineEdit), hint_lbl(new QLabel(qEnvironmentVariable("LOGIN_HINT")))
{
    setWindowTitle(QStringLiteral("Вход в систему — Театр"));
    setFixedWidth(380);

    auto* header = new QLabel(QStringLiteral("🎭 Театр — Вход в систему"));
    header->setObjectName(QStringLiteral("header"));
    header->setAlignment(Qt::AlignCenter);

    email_edit->setPlaceholderText(QStringLiteral("user@theatre.local"));
    pass_edit->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Email:"), email_edit);
    form->addRow(QStringLiteral("Пароль:"), pass_edit);

    hint_lbl->setAlignment(Qt::AlignCenter);
    // A hint wider than the fixed dialog would otherwise be cut off at both ends.
    hint_lbl->setWordWrap(true);
    hint_lbl->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
    QFont italic = hint_lbl->font();
    italic.setItalic(true);
    hint_lbl->setFont(italic);
    // A hidden label takes no room in the layout, so no gap remains without a hint.
    if (hint_lbl->text().isEmpty())
        hint_lbl->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK leads to the check instead of accept(), so the button alone cannot close the dialog as
    // accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::try_login);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->addWidget(header);
    layout->addLayout(form);
    layout->addWidget(hint_lbl);
    layout->addWidget(buttons);
}

void LoginDialog::set_db_config(const ConnectionConfig& config) { db_.connect(config); }

void LoginDialog::try_login()
{
    // Only the e-mail is trimmed; a password of spaces alone therefore passes the check for empty
    // fields.
    const QString email = email_edit->text().trimmed();
    const QString password = pass_edit->text();
    if (email.isEmpty() || password.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Ошибка"), QStringLiteral("Заполните все поля."));
        return;
    }
    std::optional<SignedInUser> user;
    try {
        user = db_.verify_password(email, password);
    } catch (const DatabaseError& error) {
        // Also the answer when the session never opened: the gateway says there is no connection.
        MessageBox::critical(this, QStringLiteral("Ошибка"), error.message());
        return;
    }
    // An empty result means the check ran and refused the pair, while an exception above means it
    // could not be completed. The message does not say which of the two fields was wrong.
    if (!user) {
        MessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Неверный email или пароль."));
        return;
    }
    // Set before accept(), so the user is already available to whatever the acceptance triggers.
    user_data_ = std::move(user);
    accept();
}
