#pragma once

#include <QMainWindow>

// Stands where the main window will be: shows that the working session is open.
class PlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget* parent = nullptr);
};
