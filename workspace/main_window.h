#pragma once

#include "db/records.h"

#include <QMainWindow>
#include <QMap>
#include <QString>

class Database;
class QTabWidget;

// Role code to display name; a code missing here is shown as it is.
extern const QMap<QString, QString> APP_ROLES;

// The workspace after sign-in: the person and role in the title and status bar, and the
// tabs that the role allows. Each tab loads its rows while it is built and reports a
// failed load itself, so the window opens even when the server does not answer.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `db` is the working session; the window and its tabs use it but do not own it.
    MainWindow(Database& db, const SignedInUser& user, QWidget* parent = nullptr);

    QTabWidget* tabs;

private:
    Database& db_;
    SignedInUser user_;
};
