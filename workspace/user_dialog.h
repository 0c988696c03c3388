#pragma once

#include "db/records.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

// The form for a new account. It checks nothing: the database's own rules decide.
class UserDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserDialog(QWidget* parent);

    // The values as typed: text trimmed, a blank birth date as none, the password unchanged.
    NewUserData get_data() const;

    QLineEdit* last_name_edit;
    QLineEdit* name_edit;
    QLineEdit* mid_name_edit;
    QLineEdit* email_edit;
    QLineEdit* phone_edit;
    QLineEdit* birth_edit;
    QLineEdit* pass_edit;
    QComboBox* role_cb;
};
