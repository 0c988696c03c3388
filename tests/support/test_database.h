#pragma once

#include "db/database.h"

#include <QString>

#include <memory>

// A throwaway database on the private test cluster that tools/test.sh starts, copied
// from a template that already holds the schema (and, when asked, the demo data).
// It is dropped again when the fixture goes. Without the cluster's environment the
// test process stops at once with the reason: no test silently skips.
class TestDatabase {
public:
    enum class Content { schema, demo };

    explicit TestDatabase(Content content = Content::schema);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const QString& name() const { return name_; }
    // Host, port, dbname, connect_timeout and options, as the program's base settings would be.
    ConnectionConfig base_config() const;
    // The shared office login, and a person's own login in each of the other two groups.
    enum class Login { office, cashier, administrator };
    ConnectionConfig login_config(Login login) const;
    // The ticket office's login (the rights the program runs with).
    ConnectionConfig office_config() const { return login_config(Login::office); }
    // The name of a login, as the audit trail records it.
    static QString login_name(Login login);
    // The cluster's superuser, for fixtures and checks the program itself may not do.
    ConnectionConfig admin_config() const;
    // A connected superuser gateway on this database.
    Database& admin();

    // Runs one command on the maintenance database outside any transaction (CREATE/DROP DATABASE).
    static void maintenance_command(const QString& sql);
    static QString env(const char* name);

private:
    QString name_;
    std::unique_ptr<Database> admin_;
};
