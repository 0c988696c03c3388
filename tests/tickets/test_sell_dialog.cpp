// The sale dialog's buyer list: every account in the list's order with its text and id,
// the first current, the list within the dialog's fixed width however long an entry, its
// popup showing every entry whole, and typing in the closed list to jump to a buyer.
#include "tests/support/test_database.h"

#include "presentation/style.h"
#include "workspace/sell_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>

#include <memory>

namespace {

// Accounts in an order of insertion unlike the list's; user_id, last name, name, middle
// name (NULL, empty or given), e-mail, role, active.
const QString ACCOUNTS = QStringLiteral(
    "INSERT INTO users (user_id, last_name, name, mid_name, email, password_hash, role, is_active) VALUES"
    " (11, 'Орлова', 'Вера', 'Павловна', 'vera@mail.test', 'x', 'buyer', true),"
    " (12, 'Кузнецов', 'Глеб', NULL, 'gleb@mail.test', 'x', 'cashier', true),"
    " (13, 'Авдеев', 'Ян', '', 'yan@mail.test', 'x', 'admin', false),"
    " (14, 'Орлов', 'Илья', 'Петрович', 'ilya@mail.test', 'x', 'buyer', true),"
    " (15, 'Осипова', 'Анна', NULL, 'anna@mail.test', 'x', 'buyer', true)");

// The same accounts in list order (last name, first name, middle name), as shown.
const QStringList ACCOUNT_TEXTS = {
    QStringLiteral("Авдеев Ян (yan@mail.test)"),
    QStringLiteral("Кузнецов Глеб (gleb@mail.test)"),
    QStringLiteral("Орлов Илья Петрович (ilya@mail.test)"),
    QStringLiteral("Орлова Вера Павловна (vera@mail.test)"),
    QStringLiteral("Осипова Анна (anna@mail.test)"),
};
const QList<qlonglong> ACCOUNT_IDS = {13, 12, 14, 11, 15};

QStringList texts(const QComboBox* list)
{
    QStringList all;
    for (int i = 0; i < list->count(); ++i)
        all << list->itemText(i);
    return all;
}

QList<qlonglong> ids(const QComboBox* list)
{
    QList<qlonglong> all;
    for (int i = 0; i < list->count(); ++i)
        all << list->itemData(i).toLongLong();
    return all;
}


// What the open list paints of one entry, found by drawing it as the list does (its own
// delegate, its own item options, the entry's place in the viewport) and once more in a
// far wider place: the entry is painted whole when the two agree within the viewport and
// the wide one puts nothing beyond it. `ink_right` is where the wide one's text ends.
struct Painted {
    bool whole = false;
    int ink_right = 0;
};

struct ViewOptions : QListView {
    using QListView::initViewItemOption;
};

Painted painted_entry(QListView* view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    (view->*&ViewOptions::initViewItemOption)(&option);
    option.rect = view->visualRect(index);
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    const int visible = view->viewport()->width();
    const int extra = 4000;
    const auto draw = [&](int width, int item_width) {
        QImage image(width, option.rect.height(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(0, -option.rect.top());
        QStyleOptionViewItem placed = option;
        placed.rect.setWidth(item_width);
        view->itemDelegateForIndex(index)->paint(&painter, placed, index);
        return image;
    };
    const QImage as_shown = draw(visible, option.rect.width());
    const QImage wide = draw(visible + extra, option.rect.width() + extra);
    Painted painted;
    for (int x = wide.width() - 1; x >= 0 && !painted.ink_right; --x)
        for (int y = 0; y < wide.height(); ++y)
            if (wide.pixel(x, y) != QColor(Qt::white).rgb()) {
                painted.ink_right = x + 1;
                break;
            }
    painted.whole = option.rect.left() >= 0 && painted.ink_right <= visible
                    && as_shown == wide.copy(0, 0, visible, wide.height());
    return painted;
}

}  // namespace

class SellDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        db_ = std::make_unique<TestDatabase>();
        office_ = std::make_unique<Database>();
        QVERIFY(office_->connect(db_->office_config()));
    }

    void cleanup()
    {
        qApp->setStyleSheet(QString());
        office_.reset();
        db_.reset();
    }

    void buyer_list_data()
    {
        QTest::addColumn<QString>("accounts");
        QTest::addColumn<QStringList>("expected_texts");
        QTest::addColumn<QList<qlonglong>>("expected_ids");

        QTest::newRow("no accounts") << QString() << QStringList() << QList<qlonglong>();
        QTest::newRow("every role, blocked too, with and without middle name")
            << ACCOUNTS << ACCOUNT_TEXTS << ACCOUNT_IDS;
        // An entry far wider than the dialog must not widen the list past it.
        const QString long_name(200, QChar(u'Ш'));
        QTest::newRow("an entry wider than the dialog")
            << ACCOUNTS
                   + QStringLiteral(", (17, 'Ю%1', 'Ян', NULL, 'long@mail.test', 'x', 'buyer', true)").arg(long_name)
            << ACCOUNT_TEXTS + QStringList{QStringLiteral("Ю%1 Ян (long@mail.test)").arg(long_name)}
            << ACCOUNT_IDS + QList<qlonglong>{17};
    }

    void buyer_list()
    {
        QFETCH(QString, accounts);
        QFETCH(QStringList, expected_texts);
        QFETCH(QList<qlonglong>, expected_ids);
        if (!accounts.isEmpty())
            db_->admin().execute(accounts);

        SellDialog dialog(*office_);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(texts(dialog.user_cb), expected_texts);
        QCOMPARE(ids(dialog.user_cb), expected_ids);
        QCOMPARE(dialog.user_cb->currentIndex(), expected_texts.isEmpty() ? -1 : 0);
        QCOMPARE(texts(dialog.method_cb), (QStringList{"карта", "наличные", "онлайн"}));
        QCOMPARE(dialog.method_cb->currentIndex(), 0);

        // Fixed width; both lists fill the same field column inside it.
        QCOMPARE(dialog.width(), 380);
        QCOMPARE(dialog.minimumWidth(), 380);
        QCOMPARE(dialog.maximumWidth(), 380);
        QCOMPARE(dialog.user_cb->geometry().left(), dialog.method_cb->geometry().left());
        QCOMPARE(dialog.user_cb->width(), dialog.method_cb->width());
        QVERIFY(dialog.user_cb->geometry().right() < dialog.width());

        if (expected_texts.isEmpty())
            return;
        // The popup lists the same buyers with the current one marked.
        dialog.user_cb->showPopup();
        QAbstractItemView* popup = dialog.user_cb->view();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), expected_texts.size());
        QCOMPARE(popup->currentIndex().row(), 0);
        dialog.user_cb->hidePopup();
        QCOMPARE(dialog.user_cb->currentIndex(), 0);
    }

    // However long a buyer's entry, the open list paints it whole, beyond the box's own
    // width, and leaves no scroll bar's room unused: with few buyers and with more than
    // the list shows at once (so that it scrolls), with the program's style sheet and
    // without. The buyer box stands as high as the payment box.
    void popup_shows_every_entry_whole_data()
    {
        QTest::addColumn<QString>("style_sheet");
        QTest::addColumn<int>("buyers");
        for (const int buyers : {3, 6, 25}) {
            QTest::addRow("the platform's style, %d buyers", buyers) << QString() << buyers;
            QTest::addRow("the program's style sheet, %d buyers", buyers) << STYLE << buyers;
        }
    }

    void popup_shows_every_entry_whole()
    {
        QFETCH(QString, style_sheet);
        QFETCH(int, buyers);
        qApp->setStyleSheet(style_sheet);
        // One entry far wider than the short others.
        db_->admin().execute(QStringLiteral(
            "INSERT INTO users (user_id, last_name, name, mid_name, email, password_hash, role, is_active)"
            " SELECT 100 + n, 'Покупатель' || lpad(n::text, 2, '0'), 'Ян', NULL, 'b' || n || '@mail.test',"
            " 'x', 'buyer', true FROM generate_series(1, $1) AS n"),
                             {qlonglong{buyers - 1}});
        db_->admin().execute(QStringLiteral(
            "INSERT INTO users (user_id, last_name, name, mid_name, email, password_hash, role, is_active) VALUES"
            " (16, 'Покупатель01-Константинопольская-Щербакова', 'Александра', 'Владимировна',"
            " 'konstantinopolskaya.alexandra@mail.test', 'x', 'buyer', true)"));

        SellDialog dialog(*office_);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.user_cb->height(), dialog.method_cb->height());
        QCOMPARE(dialog.user_cb->count(), buyers);

        dialog.user_cb->showPopup();
        auto* popup = qobject_cast<QListView*>(dialog.user_cb->view());
        QVERIFY(popup);
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(popup->width() > dialog.user_cb->width());
        const bool scrolls = buyers > dialog.user_cb->maxVisibleItems();
        QCOMPARE(popup->verticalScrollBar()->isVisible(), scrolls);
        int widest_ink = 0;
        for (int row = 0; row < popup->model()->rowCount(); ++row) {
            const QModelIndex index = popup->model()->index(row, 0);
            const Painted painted = painted_entry(popup, index);
            QVERIFY2(painted.whole, qPrintable(index.data().toString()));
            widest_ink = std::max(widest_ink, painted.ink_right);
        }
        // What is left right of the widest entry is its margin, never a scroll bar's width.
        QVERIFY2(popup->viewport()->width() - widest_ink < popup->verticalScrollBar()->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 of %2 pixels used").arg(widest_ink).arg(popup->viewport()->width())));
        dialog.user_cb->hidePopup();
    }

    void typing_jumps_to_buyer_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");

        QTest::newRow("first entry with that beginning") << "Ор" << ACCOUNT_TEXTS[2];
        QTest::newRow("longer beginning picks the later entry") << "Орлова" << ACCOUNT_TEXTS[3];
        QTest::newRow("letter case does not matter") << "кУЗН" << ACCOUNT_TEXTS[1];
        QTest::newRow("no entry begins so: stays") << "Щ" << ACCOUNT_TEXTS[0];
        QTest::newRow("the middle of an entry is no beginning") << "Глеб" << ACCOUNT_TEXTS[0];
    }

    void typing_jumps_to_buyer()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        db_->admin().execute(ACCOUNTS);

        SellDialog dialog(*office_);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.user_cb->currentIndex(), 0);
        // Key by key, as typed; QTest::keyClicks takes Latin-1 letters only.
        for (const QChar letter : typed)
            QTest::sendKeyEvent(QTest::Click, dialog.user_cb, Qt::Key_unknown, QString(letter), Qt::NoModifier);
        QCOMPARE(dialog.user_cb->currentText(), expected);
        QVERIFY(!dialog.user_cb->view()->isVisible());
        QCOMPARE(dialog.user_cb->currentData().toLongLong(),
                 ACCOUNT_IDS[ACCOUNT_TEXTS.indexOf(expected)]);
    }

private:
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<Database> office_;
};

QTEST_MAIN(SellDialogTest)
#include "test_sell_dialog.moc"
