#include "db/database.h"

Rows Database::revenue_by_show()
{
    return execute(QStringLiteral(
        "SELECT sh.title, COUNT(*) AS sold, SUM(s.amount_paid) AS revenue "
        "FROM sales s "
        "JOIN tickets t ON t.ticket_id = s.ticket_id "
        "JOIN shows sh ON sh.show_id = t.show_id "
        "GROUP BY sh.title "
        "ORDER BY revenue DESC"));
}

Rows Database::get_audit_log(std::int64_t limit)
{
    // The columns by name: the trail keeps more per row than the report shows.
    return execute(QStringLiteral("SELECT log_id, table_name, operation, changed_by, changed_at"
                                  " FROM audit_log ORDER BY changed_at DESC LIMIT $1"),
                   {limit});
}
