#pragma once

#include "tests/support/test_database.h"
#include "tests/tickets/ticket_fixture.h"

#include "presentation/message_box.h"

#include <QObject>

#include <memory>

// Test classes whose every test function starts on a new database holding the ticket
// fixture, with message boxes intercepted. A class that sets up or clears more has an
// init() or cleanup() of its own that calls these.
class TicketFixtureTest : public QObject {
    Q_OBJECT

protected Q_SLOTS:
    void initTestCase() { MessageBox::intercept(); }
    void init()
    {
        db_ = std::make_unique<TestDatabase>();
        load_ticket_fixture(db_->admin());
    }
    void cleanup() { db_.reset(); }

protected:
    std::unique_ptr<TestDatabase> db_;
};
