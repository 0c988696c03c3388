#include "workspace/sell_dialog.h"

#include "db/database.h"
#include "workspace/list_items.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>

SellDialog::SellDialog(Database& db, QWidget* parent)
    : QDialog(parent), user_cb(new QComboBox(this)), method_cb(new QComboBox(this))
{
    setWindowTitle(QStringLiteral("Продажа билета"));
    setFixedWidth(380);

    for (const RowRecord& user : db.get_users()) {
        const QString full_name = (value_text(user.value(QStringLiteral("last_name"))) + QLatin1Char(' ')
                                   + value_text(user.value(QStringLiteral("name"))) + QLatin1Char(' ')
                                   + value_text(user.value(QStringLiteral("mid_name"))))
                                      .trimmed();
        user_cb->addItem(QStringLiteral("%1 (%2)").arg(full_name, value_text(user.value(QStringLiteral("email")))),
                         id_data(user.value(QStringLiteral("user_id"))));
    }
    method_cb->addItems({QStringLiteral("карта"), QStringLiteral("наличные"), QStringLiteral("онлайн")});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Покупатель:"), user_cb);
    form->addRow(QStringLiteral("Способ оплаты:"), method_cb);
    form->addRow(buttons);
}
