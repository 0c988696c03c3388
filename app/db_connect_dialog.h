#pragma once

#include "app/profiles.h"
#include "db/connection_config.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;

// Chooses the PostgreSQL login of the run: a saved profile or a new login, each proved
// by a test connection before the dialog is accepted.
class DBConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit DBConnectDialog(const ConnectionConfig& base = DB_CONFIG(), QWidget* parent = nullptr);

    // The configuration to work with; present once the dialog has been accepted.
    const std::optional<ConnectionConfig>& selected_config() const { return selected_config_; }

    QListWidget* list_widget;
    QPushButton* btn_connect;
    QLineEdit* user_edit;
    QLineEdit* pass_edit;

private:
    void _populate_list();
    void _update_connect_btn_state();
    ConnectionConfig _build_config(const QString& user, const QString& password) const;
    // Opens a test connection and closes it again; the reason, for users, when it did not open.
    static std::optional<QString> _test_connection(const ConnectionConfig& config);
    void _accept_with(const ConnectionConfig& config);
    void _accept_selected();
    void _connect_new();
    void _delete_selected();

    ConnectionConfig base_;
    ProfileList _profiles;
    std::optional<ConnectionConfig> selected_config_;
};
