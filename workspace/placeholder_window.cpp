/*
 * Shows a fixed, centred message in a small window; the label becomes the central widget, which
 * the window owns.
 */
#include "workspace/placeholder_window.h"

#include <QLabel>

PlaceholderWindow::PlaceholderWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Театр"));
    auto* label = new QLabel(QStringLiteral("Сеанс работы с базой данных открыт."));
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(480, 240);
}
