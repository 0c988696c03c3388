#include "db/database.h"

namespace {

const QString AVAILABLE = QStringLiteral("доступен");
const QString SOLD = QStringLiteral("продан");
const QString SALE_OUTCOME_UNKNOWN = QStringLiteral(
    "Неизвестно, записана ли продажа: она уже была отправлена на сервер, когда связь с ним прервалась или он "
    "не подтвердил запись. Нажмите «🔄 Обновить» и посмотрите статус билета: «продан» — продажа записана, "
    "не продавайте покупателю другое место; «доступен» — продажа не записана, её можно провести снова. "
    "Если список не обновляется, перезапустите программу и посмотрите снова.");
const QString CHANGED_MEANWHILE = QStringLiteral(
    "Билет изменён или удалён другим пользователем, пока была открыта форма. Обновите список и попробуйте снова.");

Value optional_id(const std::optional<std::int64_t>& id) { return id ? Value(*id) : Value(); }

}  // namespace

Statement tickets_list(const QString& search, const QString& status)
{
    QString sql = QStringLiteral(
        "SELECT t.ticket_id, sh.title AS show_title, t.event_datetime, h.name AS hall,"
        " se.row_number, se.seat_number, se.category, t.price, t.status"
        " FROM tickets t"
        " JOIN shows sh ON sh.show_id = t.show_id"
        " JOIN seats se ON se.seat_id = t.seat_id"
        " JOIN halls h ON h.hall_id = se.hall_id"
        " JOIN accounting a ON a.accounting_id = t.accounting_id");
    QStringList conditions;
    Params params;
    Settings settings;
    if (!search.isEmpty()) {
        const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
        params.push_back(pattern);
        params.push_back(pattern);
        // The few matching shows and seats are found first and their tickets taken through
        // the indexes on tickets (show_id) and (seat_id); a filter on the joined columns would
        // join every ticket before testing it. The keys are unique, so the rows are the same.
        conditions << QStringLiteral("(t.show_id = ANY (ARRAY(SELECT show_id FROM shows WHERE title ILIKE $1))"
                                     " OR t.seat_id = ANY (ARRAY(SELECT seat_id FROM seats WHERE category ILIKE $2)))");
        // The planner cannot tell how many tickets the arrays select and plans parallel
        // workers for what is mostly a few thousand rows; starting them costs more than
        // they save.
        settings.emplace_back("max_parallel_workers_per_gather", "0");
    }
    if (!status.isEmpty()) {
        params.push_back(status);
        conditions << QStringLiteral("t.status = $%1").arg(params.size());
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY t.event_datetime DESC, t.ticket_id");
    return {sql, params, settings};
}

Rows Database::get_tickets(const QString& search, const QString& status) { return execute(tickets_list(search, status)); }

void Database::delete_ticket(std::int64_t ticket_id)
{
    // The status test lives in the DELETE itself, so a sale committed by another client
    // while this statement waits for the row is seen and the ticket stays.
    const Rows removed = execute(QStringLiteral("DELETE FROM tickets WHERE ticket_id = $1"
                                                " AND status IS DISTINCT FROM $2 RETURNING ticket_id"),
                                 {ticket_id, SOLD});
    if (!removed.empty())
        return;
    const Rows still_there = execute(QStringLiteral("SELECT 1 FROM tickets WHERE ticket_id = $1"), {ticket_id});
    if (!still_there.empty())
        throw DatabaseError(QStringLiteral("Нельзя удалить проданный билет!"));
}

Rows Database::get_shows() { return execute(QStringLiteral("SELECT * FROM shows ORDER BY title")); }

Rows Database::get_accounting_list()
{
    return execute(QStringLiteral("SELECT accounting_id, manager_name FROM accounting ORDER BY manager_name"));
}

Rows Database::get_halls() { return execute(QStringLiteral("SELECT * FROM halls ORDER BY name")); }

Rows Database::get_seats_by_hall(std::int64_t hall_id)
{
    return execute(QStringLiteral("SELECT seat_id, row_number, seat_number, category FROM seats"
                                  " WHERE hall_id = $1 ORDER BY row_number, seat_number"),
                   {hall_id});
}

std::optional<RowRecord> Database::get_ticket(std::int64_t ticket_id)
{
    Rows rows = execute(QStringLiteral("SELECT t.show_id, se.hall_id, t.seat_id, t.event_datetime, t.price, t.status"
                                       " FROM tickets t LEFT JOIN seats se ON se.seat_id = t.seat_id"
                                       " WHERE t.ticket_id = $1"),
                        {ticket_id});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

bool Database::add_ticket(const TicketData& data)
{
    execute(QStringLiteral("INSERT INTO tickets (accounting_id, show_id, seat_id, event_datetime, price, status)"
                           " VALUES ($1, $2, $3, $4, $5, $6)"),
            {optional_id(data.accounting_id), optional_id(data.show_id), optional_id(data.seat_id),
             data.event_datetime, data.price, data.status});
    return true;
}

bool Database::update_ticket(std::int64_t ticket_id, const TicketData& data, const std::optional<RowRecord>& as_read)
{
    // The row is written only while it still holds what the form was filled from; the
    // server checks that again on the newest row version once a competing write commits,
    // so a sale, edit or deletion made while the form was open is never overwritten.
    if (as_read) {
        const auto read = [&](const char* label) { return as_read->value(QString::fromLatin1(label)); };
        const Rows written = execute(
            QStringLiteral("UPDATE tickets SET show_id = $1, seat_id = $2, event_datetime = $3, price = $4,"
                           " status = $5 WHERE ticket_id = $6"
                           " AND show_id IS NOT DISTINCT FROM $7 AND seat_id IS NOT DISTINCT FROM $8"
                           " AND event_datetime IS NOT DISTINCT FROM $9 AND price IS NOT DISTINCT FROM $10"
                           " AND status IS NOT DISTINCT FROM $11 RETURNING ticket_id"),
            {optional_id(data.show_id), optional_id(data.seat_id), data.event_datetime, data.price, data.status,
             ticket_id, read("show_id"), read("seat_id"), read("event_datetime"), read("price"), read("status")});
        if (!written.empty())
            return true;
    }
    // Changed or deleted meanwhile: the same refusal, but only a deleted ticket makes the
    // list the user works from wrong.
    const bool gone = !as_read
        || execute(QStringLiteral("SELECT 1 FROM tickets WHERE ticket_id = $1"), {ticket_id}).empty();
    throw DatabaseError(CHANGED_MEANWHILE, gone ? DatabaseError::Refusal::row_gone : DatabaseError::Refusal::other);
}

bool Database::sell_ticket(std::int64_t ticket_id, std::optional<std::int64_t> user_id, const QString& payment_method)
{
    // The availability test, the status change and the sale row are one statement: the
    // sale row is inserted only when this very UPDATE turned the ticket from available
    // to sold, and it takes the price from the row it changed. A competing sale that
    // committed first leaves the UPDATE with no row, so nothing is written here.
    std::vector<std::int64_t> touched;
    try {
        touched = execute_in_transaction({{
            QStringLiteral("WITH sold AS ("
                           " UPDATE tickets SET status = $4 WHERE ticket_id = $1 AND status = $5"
                           " RETURNING ticket_id, price)"
                           " INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid)"
                           " SELECT ticket_id, $2, $3, price FROM sold"),
            {ticket_id, optional_id(user_id), payment_method, SOLD, AVAILABLE},
        }});
    } catch (const DatabaseError& error) {
        // A cashier who takes a recorded sale for a failed one sells the buyer another seat.
        if (!error.outcome_unknown())
            throw;
        throw DatabaseError(SALE_OUTCOME_UNKNOWN + QLatin1Char('\n') + error.message(),
                            DatabaseError::OutcomeUnknown{});
    }
    if (touched.at(0) == 1)
        return true;
    const Rows now = execute(QStringLiteral("SELECT status FROM tickets WHERE ticket_id = $1"), {ticket_id});
    if (now.empty())
        throw DatabaseError(QStringLiteral("Билет не найден"));
    const QString status = value_text(now.front().value(QStringLiteral("status")));
    throw DatabaseError(QStringLiteral("Билет недоступен (статус: %1)").arg(status));
}
