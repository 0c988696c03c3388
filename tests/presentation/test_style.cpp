/*
 * Applies the application style sheet once, then checks what it does to live widgets. Each colour
 * row feeds one run of the colour test, which puts a button into the row's state, grabs its
 * picture and compares one pixel. A separate check measures a dialog button's laid-out width. The
 * widgets must be shown on a display where the pointer can be moved, since hover and layout are
 * taken from real windows.
 */
#include "presentation/style.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

// The sheet's colours come from rule order and selector weight; these render real
// buttons to see which rule wins.
class TestStyle : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the sheet already covers every widget the
    // tests create.
    void initTestCase() { qApp->setStyleSheet(STYLE); }
    void button_colour_data();
    void button_colour();
    void dialog_buttons_are_wide_enough();
};

void TestStyle::button_colour_data()
{
    QTest::addColumn<QString>("object_name");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<QString>("colour");

    // Expected colours are compared as strings with QColor::name(), so they must be in lower-case
    // #rrggbb form.
    QTest::newRow("plain") << "" << true << false << false << QString(BLUE);
    QTest::newRow("plain hover") << "" << true << true << false << QString(BLUE_DARK);
    QTest::newRow("plain pressed under mouse") << "" << true << true << true << "#0f3358";
    QTest::newRow("plain disabled") << "" << false << false << false << "#aabdd4";
    QTest::newRow("success") << "success" << true << false << false << "#27ae60";
    QTest::newRow("success disabled stays green") << "success" << false << false << false << "#27ae60";
    QTest::newRow("success pressed shows hover") << "success" << true << true << true << "#1e8449";
    QTest::newRow("danger") << "danger" << true << false << false << "#c0392b";
    QTest::newRow("danger hover") << "danger" << true << true << false << "#a93226";
    QTest::newRow("secondary") << "secondary" << true << false << false << "#6c8eaf";
    QTest::newRow("secondary hover") << "secondary" << true << true << false << "#526a87";
}

void TestStyle::button_colour()
{
    QFETCH(QString, object_name);
    QFETCH(bool, enabled);
    QFETCH(bool, hovered);
    QFETCH(bool, pressed);
    QFETCH(QString, colour);

    QWidget window;
    window.resize(200, 100);
    QPushButton button(&window);
    button.setObjectName(object_name);
    // The button spans x 10 to 69 and y 10 to 39, which leaves (150, 80) outside it.
    button.setGeometry(10, 10, 60, 30);
    button.setEnabled(enabled);
    // Hover needs a real move of the pointer; setting the under-mouse flag is not enough.
    // The pointer starts off the button, wherever the previous case left it.
    const QPoint off_button(150, 80);
    QCursor::setPos(window.mapToGlobal(off_button));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (hovered)
        QTest::mouseMove(&window, button.geometry().center());
    // Enter and leave events arrive through the event loop, so this retries until the hover state
    // matches.
    QTRY_COMPARE(button.underMouse(), hovered);
    // Sets the pressed look without a mouse press, so no click follows.
    button.setDown(pressed);

    const QImage image = button.grab().toImage();
    // The button has no text, so its centre pixel shows the background.
    QCOMPARE(image.pixelColor(image.rect().center()).name(), colour);
}

void TestStyle::dialog_buttons_are_wide_enough()
{
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.button(QDialogButtonBox::Ok)->width() >= 80);
}

QTEST_MAIN(TestStyle)
#include "test_style.moc"
