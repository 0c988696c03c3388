#pragma once

#include "db/connection_config.h"
#include "db/database.h"
#include "db/records.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;

// Sign-in against the users table, on a server session of the dialog's own.
// Accepted only after a successful check, with `user_data` set.
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog();

    // Opens the dialog's own session. A session that fails to open is reported when a
    // sign-in is tried, so the dialog then never accepts.
    void set_db_config(const ConnectionConfig& config);
    void try_login();
    const std::optional<SignedInUser>& user_data() const { return user_data_; }

    QLineEdit* email_edit;
    QLineEdit* pass_edit;
    QLabel* hint_lbl;

private:
    std::optional<SignedInUser> user_data_;
    Database db_;
};
