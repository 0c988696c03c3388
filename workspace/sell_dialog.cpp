#include "workspace/sell_dialog.h"

#include "db/database.h"
#include "workspace/list_items.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QtMath>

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

// The row whose text is widest in `metrics`, found without laying out every buyer's
// text: each character's advance is measured once, and a text's width taken as their
// sum (what a line of one font takes, kerning aside).
int widest_row(const std::vector<BuyerListModel::Buyer>& buyers, const QFontMetricsF& metrics)
{
    std::vector<qreal> advances(std::size_t{0x10000}, -1);  // by UTF-16 unit; -1: not measured yet
    int widest = -1;
    qreal widest_width = -1;
    for (std::size_t row = 0; row < buyers.size(); ++row) {
        qreal width = 0;
        for (const QChar character : buyers[row].text) {
            qreal& advance = advances[character.unicode()];
            if (advance < 0)
                advance = metrics.horizontalAdvance(character);
            width += advance;
        }
        if (width > widest_width) {
            widest_width = width;
            widest = static_cast<int>(row);
        }
    }
    return widest;
}

// Room for a typical buyer's entry. The form stretches the box to the dialog's fixed
// width anyway; this only keeps the box from measuring every buyer's text to find its
// own preferred width, on every layout.
constexpr int BUYER_CHARACTERS = 30;

// The buyer list: a box as high as the dialog's other lists, whose popup opens as a list
// under it, as wide as the widest buyer's entry.
class BuyerBox final : public QComboBox {
public:
    BuyerBox(std::vector<BuyerListModel::Buyer> buyers, QWidget* parent) : QComboBox(parent)
    {
        // A list under the box rather than a menu: a menu measures every buyer's text each
        // time it opens to find its width. The popup takes its kind (a scroll bar, or a
        // menu's scroll arrows and margins) when it is made, so the box's own sheet must
        // hold by then; under an application's style sheet it is read afresh only for a
        // box already polished.
        ensurePolished();
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        setMinimumContentsLength(BUYER_CHARACTERS);
        // The entries have no icons: the box keeps no room for one, and so has the height
        // of a box without that size policy.
        setIconSize(QSize(0, 0));
        // Every entry is one line of the same font: the popup need not lay each out to place it.
        if (auto* list = qobject_cast<QListView*>(view()))
            list->setUniformItemSizes(true);
        widest_row_ = widest_row(buyers, QFontMetricsF(view()->font()));
        setModel(new BuyerListModel(std::move(buyers), this));
    }

    void showPopup() override
    {
        // The widest entry is measured as the popup paints it, in the font and style it has
        // by then: the list lays its text out at its fractional width and cuts it with "…"
        // unless the whole of it fits between the margins that the item keeps on either
        // side. A list longer than the popup shows at once scrolls, and its scroll bar
        // takes its width from the list's.
        if (widest_row_ >= 0) {
            QAbstractItemView* list = view();
            const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
            const bool scrolls = count() > maxVisibleItems();
            const int text = qCeil(QFontMetricsF(list->font()).horizontalAdvance(itemText(widest_row_)));
            list->setMinimumWidth(text + 2 * margin + 2 * list->frameWidth()
                                  + (scrolls ? list->verticalScrollBar()->sizeHint().width() : 0));
        }
        QComboBox::showPopup();
    }

private:
    int widest_row_ = -1;
};

}  // namespace

SellDialog::SellDialog(Database& db, QWidget* parent)
    : QDialog(parent), user_cb(new BuyerBox(buyers(db), this)), method_cb(new QComboBox(this))
{
    setWindowTitle(QStringLiteral("Продажа билета"));
    setFixedWidth(380);
    method_cb->addItems({QStringLiteral("карта"), QStringLiteral("наличные"), QStringLiteral("онлайн")});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Покупатель:"), user_cb);
    form->addRow(QStringLiteral("Способ оплаты:"), method_cb);
    form->addRow(buttons);
}
