#pragma once

#include "tests/support/test_database.h"

#include <QStringList>

// A small theatre for the ticket tests.
//   halls  0 "Нулевой" (one seat), 1 "Большой", 2 "Малый", 3 "Пустой" (no seats)
//   seats  hall 1: 1 r1s1 партер, 2 r1s2 партер, 3 r2s1 балкон;
//          hall 2 (ids against row order): 4 r2s1 VIP_ложа, 5 r1s2 ложа, 6 r1s1 ложа; hall 0: 7
//   shows  1 "Чайка", 2 "Гамлет", 3 "Три сестры", 4 "100% любви"
//   cashiers 1 "Петрова", 2 "Иванов"
//   users  1 Орлова Вера Павловна (buyer), 2 Кузнецов Глеб, no middle name (cashier),
//          3 Авдеев Ян, empty middle name (admin, blocked)
//   tickets 1 Чайка   seat 1 2025-05-01 19:00  500  доступен
//           2 Гамлет  seat 2 2025-05-03 19:00  700  продан (no sale row)
//           3 Три сестры seat 3 2025-05-02 19:00  300  бронь
//           4 100% любви seat 4 2025-05-03 19:00 1500  возврат
//           5 Чайка   seat 5 2025-05-04 18:30  900  доступен
inline void load_ticket_fixture(Database& admin)
{
    for (const char* sql : {
             "INSERT INTO halls (hall_id, name) VALUES (0, 'Нулевой'), (1, 'Большой'), (2, 'Малый'), (3, 'Пустой')",
             "INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category) VALUES"
             " (1, 1, 1, 1, 'партер'), (2, 1, 1, 2, 'партер'), (3, 1, 2, 1, 'балкон'),"
             " (4, 2, 2, 1, 'VIP_ложа'), (5, 2, 1, 2, 'ложа'), (6, 2, 1, 1, 'ложа'), (7, 0, 1, 1, 'партер')",
             "INSERT INTO shows (show_id, title) VALUES (1, 'Чайка'), (2, 'Гамлет'), (3, 'Три сестры'), (4, '100% любви')",
             "INSERT INTO accounting (accounting_id, manager_name) VALUES (1, 'Петрова'), (2, 'Иванов')",
             "INSERT INTO users (user_id, last_name, name, mid_name, email, password_hash, role, is_active) VALUES"
             " (1, 'Орлова', 'Вера', 'Павловна', 'vera@mail.test', 'x', 'buyer', true),"
             " (2, 'Кузнецов', 'Глеб', NULL, 'gleb@mail.test', 'x', 'cashier', true),"
             " (3, 'Авдеев', 'Ян', '', 'yan@mail.test', 'x', 'admin', false)",
             "INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) VALUES"
             " (1, 1, 1, 1, '2025-05-01 19:00', 500, 'доступен'),"
             " (2, 2, 2, 1, '2025-05-03 19:00', 700, 'продан'),"
             " (3, 3, 3, 2, '2025-05-02 19:00', 300, 'бронь'),"
             " (4, 4, 4, 2, '2025-05-03 19:00', 1500, 'возврат'),"
             " (5, 1, 5, 1, '2025-05-04 18:30', 900, 'доступен')",
             "SELECT setval(pg_get_serial_sequence('tickets', 'ticket_id'), 100)",
         })
        admin.execute(QString::fromUtf8(sql));
}

// Tickets whose show, seat, hall or cashier does not resolve; they are the latest events,
// so a list that wrongly kept them would show them first.
inline void add_orphan_tickets(Database& admin)
{
    for (const char* sql : {
             "ALTER TABLE tickets DROP CONSTRAINT tickets_show_id_fkey",
             "ALTER TABLE tickets DROP CONSTRAINT tickets_seat_id_fkey",
             "ALTER TABLE tickets DROP CONSTRAINT tickets_accounting_id_fkey",
             "ALTER TABLE seats DROP CONSTRAINT seats_hall_id_fkey",
             "INSERT INTO seats (seat_id, hall_id, row_number, seat_number, category) VALUES (8, 99, 1, 1, 'партер')",
             "INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) VALUES"
             " (6, 99, 1, 1, '2025-06-01 19:00', 100, 'доступен'),"
             " (7, 1, 99, 1, '2025-06-01 19:00', 100, 'доступен'),"
             " (8, 1, 8, 1, '2025-06-01 19:00', 100, 'доступен'),"
             " (9, 1, 2, 99, '2025-06-01 19:00', 100, 'доступен')",
         })
        admin.execute(QString::fromUtf8(sql));
}

inline QStringList ids_of(const Rows& rows, const QString& label = QStringLiteral("ticket_id"))
{
    QStringList ids;
    for (const RowRecord& row : rows)
        ids << value_text(row.value(label));
    return ids;
}

// One value of the first row, as text ("" when there is no row).
inline QString scalar(Database& db, const QString& sql, const Params& params = {})
{
    const Rows rows = db.execute(sql, params);
    return rows.empty() ? QString() : value_text(rows.front().at(0));
}
