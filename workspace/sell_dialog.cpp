#include "workspace/sell_dialog.h"

#include "db/database.h"
#include "workspace/list_items.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QListView>

#include <vector>

namespace {

// The buyer list, made in one go: adding a hundred thousand items one by one would tell
// the combo box and its view of each on its own.
class BuyerListModel final : public QAbstractListModel {
public:
    struct Buyer {
        QString text;
        QVariant user_id;
    };

    BuyerListModel(std::vector<Buyer> buyers, QObject* parent)
        : QAbstractListModel(parent), buyers_(std::move(buyers))
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(buyers_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        const Buyer& buyer = buyers_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return buyer.text;
        case Qt::UserRole:
            return buyer.user_id;
        default:
            return {};
        }
    }

private:
    std::vector<Buyer> buyers_;
};

std::vector<BuyerListModel::Buyer> buyers(Database& db)
{
    const Rows users = db.get_users();
    std::vector<BuyerListModel::Buyer> list;
    list.reserve(users.size());
    for (const RowRecord& user : users) {
        const QString full_name = (value_text(user.value(QStringLiteral("last_name"))) + QLatin1Char(' ')
                                   + value_text(user.value(QStringLiteral("name"))) + QLatin1Char(' ')
                                   + value_text(user.value(QStringLiteral("mid_name"))))
                                      .trimmed();
        list.push_back({QStringLiteral("%1 (%2)").arg(full_name, value_text(user.value(QStringLiteral("email")))),
                        id_data(user.value(QStringLiteral("user_id")))});
    }
    return list;
}

// Room for a typical buyer's entry. The form stretches the list to the dialog's fixed
// width anyway; this only keeps the combo box from measuring every buyer's text to
// find its own preferred width, on every layout and again when the popup opens.
constexpr int BUYER_CHARACTERS = 30;

}  // namespace

SellDialog::SellDialog(Database& db, QWidget* parent)
    : QDialog(parent), user_cb(new QComboBox(this)), method_cb(new QComboBox(this))
{
    setWindowTitle(QStringLiteral("Продажа билета"));
    setFixedWidth(380);

    user_cb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    user_cb->setMinimumContentsLength(BUYER_CHARACTERS);
    // Every entry is one line of the same font: the popup need not lay each out to place it.
    if (auto* list = qobject_cast<QListView*>(user_cb->view()))
        list->setUniformItemSizes(true);
    // Opened as a list under the box rather than as a menu: a menu is made as wide as its
    // widest entry, which takes measuring every buyer's text each time it opens.
    user_cb->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    user_cb->setModel(new BuyerListModel(buyers(db), user_cb));
    method_cb->addItems({QStringLiteral("карта"), QStringLiteral("наличные"), QStringLiteral("онлайн")});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Покупатель:"), user_cb);
    form->addRow(QStringLiteral("Способ оплаты:"), method_cb);
    form->addRow(buttons);
}
