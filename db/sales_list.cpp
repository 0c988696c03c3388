/*
 * Lists sales, newest first, each joined to its buyer, ticket and show, optionally narrowed by a
 * search text.
 */
#include "db/database.h"

Rows Database::get_sales(const QString& search)
{
    // The buyer's name is joined with || so that a missing middle name leaves no name at all.
    QString sql = QStringLiteral(
        "SELECT s.sale_id, u.last_name || ' ' || u.name || ' ' || u.mid_name AS buyer, u.email, "
        "sh.title AS show_title, t.event_datetime, t.price, s.amount_paid, s.payment_method, s.sale_datetime "
        "FROM sales s "
        "JOIN users u ON u.user_id = s.user_id "
        "JOIN tickets t ON t.ticket_id = s.ticket_id "
        "JOIN shows sh ON sh.show_id = t.show_id ");
    Params params;
    if (!search.isEmpty()) {
        sql += QStringLiteral("WHERE u.last_name ILIKE $1 OR u.name ILIKE $2 OR u.mid_name ILIKE $3 OR u.email ILIKE $4 ");
        const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
        // One pattern fills $1 to $4, so a match in one column is enough. ILIKE ignores case and
        // the outer % signs match anywhere: "ann" becomes "%ann%" and finds "Joanna".
        params.assign(4, pattern);
    }
    sql += QStringLiteral("ORDER BY s.sale_datetime DESC");
    return execute(sql, params);
}
