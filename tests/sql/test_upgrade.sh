#!/usr/bin/env bash
# sql/upgrade.sql on a private cluster of its own on the loopback: the schema of every earlier
# release, filled with that release's demo data, is brought to the current one and then equals
# a new database's, with every row as it was; a theatre's own database is adopted, keeping its
# rows, and the sale guard and the audit hold for its office login; what must be refused is
# refused with nothing changed; two runs at once and a second run do no harm.
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"
HERE=$THEATRE_ROOT/tests/sql/upgrade
EARLIER=$THEATRE_ROOT/tests/sql/earlier
UPGRADE=$THEATRE_ROOT/sql/upgrade.sql
GROUP_MARK='theatre ticket office group role'
GROUP_ROLES=(ticket_office ticket_cashier ticket_admin)

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
pass() { printf 'PASS: %s\n' "$*"; }
# same LABEL FILE_A FILE_B: pass when the two files are equal, else fail showing the difference.
same() {
    if diff -u "$2" "$3" >"$WORK/diff"; then pass "$1"; else fail "$1:"; head -40 "$WORK/diff" >&2; fi
}

start_private_cluster upgrade
psql_db() { local db=$1; shift; psql_super "$PORT" "$SUPERPASS" -d "$db" "$@"; }
upgrade() { local db=$1; shift; psql_db "$db" "$@" -f "$UPGRADE"; }
describe() { psql_db "$1" -At -f "$HERE/describe_schema.sql"; }
# The whole database, rows included, to show that a refused run changed nothing.
dump_all() { PGPASSWORD=$SUPERPASS "$PG_BIN/pg_dump" -h 127.0.0.1 -p "$PORT" -U postgres "$1" | grep -v '^\\\(un\)\?restrict '; }

# columns_of DB: "table column,column,…" for every table of the theatre's, wherever it is.
columns_of() {
    psql_db "$1" -At -F ' ' -c "
        SELECT c.relname, string_agg(quote_ident(a.attname), ',' ORDER BY a.attnum)
        FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
        JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
        WHERE c.relkind = 'r' AND n.nspname IN ('quillon_dz', 'public') AND c.relname NOT IN ('schema_steps', 'sale_checks')
        GROUP BY c.relname ORDER BY 1"
}
# rows_of DB COLUMNS_FILE: every row of those tables, in those columns, found as the program finds them.
rows_of() {
    local table cols
    while read -r table cols; do
        printf '\\echo == %s\nSELECT %s FROM %s ORDER BY 1;\n' "$table" "$cols" "$table"
    done <"$2" | PGOPTIONS='-c search_path=quillon_dz,public' psql_db "$1" -At -f -
}

# load_earlier DB COMMIT [bare]: a database made by that release's schema.sql and, unless
# bare, its demo data and a few changes that its audit trail noted; the group roles as that
# release left them (releases before the roles' mark made them without it).
load_earlier() {
    local db=$1 dir=$EARLIER/$2 content=${3:-} role
    psql_db postgres -c "CREATE DATABASE $db"
    for role in "${GROUP_ROLES[@]}"; do
        [ -n "$(psql_db postgres -Atc "SELECT 1 FROM pg_roles WHERE rolname = '$role'")" ] &&
            psql_db postgres -c "COMMENT ON ROLE $role IS '$GROUP_MARK'"
    done
    (cd "$dir" && psql_db "$db" -v adopt_roles=1 -f schema.sql) >/dev/null 2>"$WORK/load.log"
    if [ "$content" != bare ]; then
        (cd "$dir" && psql_db "$db" -f demo_data.sql) >/dev/null
        psql_db "$db" -c "UPDATE quillon_dz.tickets SET price = price + 1 WHERE ticket_id <= 3" \
            -c "UPDATE quillon_dz.users SET is_active = NOT is_active WHERE user_id = 2" >/dev/null
    fi
    if ! grep -q GROUP_MARK "$dir/schema.sql"; then
        for role in "${GROUP_ROLES[@]}"; do
            grep -qw "$role" "$dir/schema.sql" && psql_db postgres -c "COMMENT ON ROLE $role IS NULL"
        done
    fi
    return 0
}

OWNER_PASS=$(random_secret)
LOGIN_PASS=$(random_secret)
psql_db postgres -c "CREATE ROLE theatre_owner LOGIN PASSWORD '$OWNER_PASS'" \
    -c "CREATE ROLE office_clerk LOGIN PASSWORD '$LOGIN_PASS'"
load_own() {
    psql_db postgres -c "CREATE DATABASE $1 OWNER theatre_owner"
    psql_db "$1" -f "$HERE/theatre_own.sql" >/dev/null
}

psql_db postgres -c "CREATE DATABASE fresh"
upgrade fresh >/dev/null 2>&1
describe fresh >"$WORK/fresh.schema"

echo "--- every earlier release's database, upgraded, equals a new one and keeps its rows"
for dir in "$EARLIER"/*/; do
    commit=$(basename "$dir")
    db=earlier_$commit
    load_earlier "$db" "$commit"
    columns_of "$db" >"$WORK/$db.columns"
    rows_of "$db" "$WORK/$db.columns" >"$WORK/$db.rows"
    if ! upgrade "$db" >/dev/null 2>"$WORK/$db.report"; then
        fail "$commit: the upgrade stopped: $(grep ERROR "$WORK/$db.report")"
        continue
    fi
    describe "$db" >"$WORK/$db.schema"
    same "$commit: the schema equals a new database's" "$WORK/fresh.schema" "$WORK/$db.schema"
    rows_of "$db" "$WORK/$db.columns" >"$WORK/$db.rows.after"
    same "$commit: every row kept" "$WORK/$db.rows" "$WORK/$db.rows.after"

    psql_db "$db" -Atc "SELECT * FROM quillon_dz.schema_steps" >"$WORK/$db.steps"
    upgrade "$db" >/dev/null 2>&1 || fail "$commit: the second run stopped"
    describe "$db" >"$WORK/$db.schema.again"
    psql_db "$db" -Atc "SELECT * FROM quillon_dz.schema_steps" >"$WORK/$db.steps.again"
    rows_of "$db" "$WORK/$db.columns" >"$WORK/$db.rows.again"
    cat "$WORK/$db.schema" "$WORK/$db.steps" "$WORK/$db.rows" >"$WORK/$db.first"
    cat "$WORK/$db.schema.again" "$WORK/$db.steps.again" "$WORK/$db.rows.again" >"$WORK/$db.second"
    same "$commit: a second run changes nothing" "$WORK/$db.first" "$WORK/$db.second"
done

echo "--- what differs from the current schema is replaced, what is missing is made"
# Each line: a change that a theatre, or a release, may have left behind, all in one database.
drifts=(
    "ALTER TABLE quillon_dz.tickets DROP CONSTRAINT tickets_status_check, ADD CONSTRAINT tickets_status_check CHECK (status <> '')"
    "ALTER TABLE quillon_dz.tickets DROP CONSTRAINT tickets_show_id_fkey"
    "ALTER TABLE quillon_dz.users DROP CONSTRAINT users_email_key"
    "ALTER TABLE quillon_dz.tickets ALTER COLUMN status DROP NOT NULL"
    "ALTER TABLE quillon_dz.users ALTER COLUMN created_at DROP DEFAULT"
    "DROP INDEX quillon_dz.sales_ticket_id_idx; CREATE INDEX sales_ticket_id_idx ON quillon_dz.sales (user_id)"
    "DROP INDEX quillon_dz.users_last_name_name_mid_name_idx"
    "DROP TRIGGER sales_sale_guard ON quillon_dz.sales"
    "CREATE OR REPLACE FUNCTION quillon_dz.trusted_session() RETURNS boolean LANGUAGE sql AS 'SELECT true'"
    "REVOKE SELECT ON quillon_dz.tickets FROM ticket_cashier"
)
load_earlier drifted cf5ac8d
for drift in "${drifts[@]}"; do psql_db drifted -c "$drift" >/dev/null; done
upgrade drifted >/dev/null 2>"$WORK/drifted.report" || fail "the upgrade of a drifted database stopped: $(grep ERROR "$WORK/drifted.report")"
describe drifted >"$WORK/drifted.schema"
same "a drifted database, upgraded, equals a new one" "$WORK/fresh.schema" "$WORK/drifted.schema"

echo "--- an index of the theatre's own stands for the one-ticket-per-seat key only when it is one"
# Each case: the index | what the report must say. Either way a second ticket for a seat and
# time that has one is refused afterwards, whatever its status.
key_cases=(
    "a unique index on the same columns|CREATE UNIQUE INDEX tickets_one_per_seat ON quillon_dz.tickets (seat_id, event_datetime)|tickets_one_per_seat stands for tickets_seat_id_event_datetime_key"
    "a unique index of sold tickets only|CREATE UNIQUE INDEX tickets_one_sold_per_seat ON quillon_dz.tickets (seat_id, event_datetime) WHERE status = 'продан'|added tickets.tickets_seat_id_event_datetime_key"
    "a unique index over one column more|CREATE UNIQUE INDEX tickets_one_per_status ON quillon_dz.tickets (seat_id, event_datetime, status)|added tickets.tickets_seat_id_event_datetime_key"
    "an index that is not unique|CREATE INDEX tickets_by_seat ON quillon_dz.tickets (seat_id, event_datetime)|added tickets.tickets_seat_id_event_datetime_key"
)
case_number=0
for entry in "${key_cases[@]}"; do
    IFS='|' read -r label index expected <<<"$entry"
    case_number=$((case_number + 1))
    db=own_key_$case_number
    load_earlier "$db" cf5ac8d
    psql_db "$db" -c "ALTER TABLE quillon_dz.tickets DROP CONSTRAINT tickets_seat_id_event_datetime_key" -c "$index" >/dev/null
    if ! upgrade "$db" >/dev/null 2>"$WORK/$db.report"; then
        fail "$label: the upgrade stopped: $(grep ERROR "$WORK/$db.report")"
        continue
    fi
    grep -qF "$expected" "$WORK/$db.report" && pass "$label: reported" || fail "$label: not reported: $expected"
    if psql_db "$db" -c "INSERT INTO quillon_dz.tickets (show_id, seat_id, accounting_id, event_datetime, price, status)
                         SELECT show_id, seat_id, accounting_id, event_datetime, price, 'доступен'
                         FROM quillon_dz.tickets WHERE status = 'продан' ORDER BY ticket_id LIMIT 1" >/dev/null 2>"$WORK/$db.err"; then
        fail "$label: a seat got a second ticket for one performance"
    else
        grep -q 'duplicate key value violates unique constraint' "$WORK/$db.err" && pass "$label: one ticket per seat and time" ||
            fail "$label: the second ticket was refused for another reason: $(cat "$WORK/$db.err")"
    fi
done

echo "--- two runs at once"
load_earlier concurrent 9c93877 bare
upgrade concurrent >/dev/null 2>"$WORK/concurrent.1" &
first=$!
upgrade concurrent >/dev/null 2>"$WORK/concurrent.2" &
second=$!
wait "$first" && wait "$second" && pass "both runs end well" || fail "a run at the same time stopped: $(cat "$WORK"/concurrent.?)"
[ "$(psql_db concurrent -Atc "SELECT string_agg(step::text, ',' ORDER BY step) FROM quillon_dz.schema_steps")" = \
  "$(psql_db fresh -Atc "SELECT string_agg(step::text, ',' ORDER BY step) FROM quillon_dz.schema_steps")" ] &&
    pass "each step recorded once" || fail "the steps were recorded twice or not at all"
describe concurrent >"$WORK/concurrent.schema"
same "the schema after two runs at once" "$WORK/fresh.schema" "$WORK/concurrent.schema"

echo "--- refused, with nothing changed"
# Each case: what to refuse | the database it starts from (fresh, own, or an earlier release)
# | SQL run on it first | psql options | a text the refusal names
refusals=(
    "a database newer than the script|fresh|INSERT INTO quillon_dz.schema_steps (step, name) VALUES (999, 'later')||newer than this script knows"
    "a contract column missing|9c93877|ALTER TABLE quillon_dz.seats DROP COLUMN category||seats.category (missing)"
    "a contract table missing|9c93877|DROP TABLE quillon_dz.accounting CASCADE||accounting.manager_name (missing)"
    "a column of a type the program cannot use|d17b7a9|ALTER TABLE quillon_dz.tickets ALTER COLUMN price TYPE money||tickets.price (money"
    "one of our columns of another type|cf5ac8d|ALTER TABLE quillon_dz.audit_log ALTER COLUMN old_row TYPE json||audit_log.old_row (json"
    "the theatre's own audit triggers|own||-v move_tables=1|sales_log on sales (log_change), tickets_log on tickets (log_change), users_log on users (log_change)"
    "the tables in the schema public|own||-v replace_audit=1|the tables are in the schema public"
)
case_number=0
for entry in "${refusals[@]}"; do
    IFS='|' read -r label base setup options expected <<<"$entry"
    case_number=$((case_number + 1))
    db=refused_$case_number
    case $base in
        fresh) psql_db postgres -c "CREATE DATABASE $db"; upgrade "$db" >/dev/null 2>&1 ;;
        own) load_own "$db" ;;
        *) load_earlier "$db" "$base" bare ;;
    esac
    [ -n "$setup" ] && psql_db "$db" -c "$setup" >/dev/null
    dump_all "$db" >"$WORK/$db.before"
    # shellcheck disable=SC2086
    if upgrade "$db" $options >/dev/null 2>"$WORK/$db.report"; then
        fail "$label: the upgrade went through"
        continue
    fi
    grep -qF "$expected" "$WORK/$db.report" && pass "$label: refused" ||
        fail "$label: the refusal does not say \"$expected\": $(grep ERROR "$WORK/$db.report")"
    dump_all "$db" >"$WORK/$db.after"
    same "$label: nothing changed" "$WORK/$db.before" "$WORK/$db.after"
done

echo "--- a theatre's own database, adopted"
load_own own
# The office login's own time zone, 14 hours ahead of UTC: its sales' times must not follow it.
psql_db own -c "ALTER ROLE office_clerk SET timezone = 'Pacific/Kiritimati'" >/dev/null
columns_of own >"$WORK/own.columns"
rows_of own "$WORK/own.columns" >"$WORK/own.rows"
if upgrade own -v move_tables=1 -v replace_audit=1 >/dev/null 2>"$WORK/own.report"; then
    pass "adopted"
else
    fail "the adoption stopped: $(grep ERROR "$WORK/own.report")"
fi
sed 's/^psql:[^ ]* //' "$WORK/own.report"
rows_of own "$WORK/own.columns" >"$WORK/own.rows.after"
same "every row of every table kept, old audit rows included" "$WORK/own.rows" "$WORK/own.rows.after"
# What the report must say: rows that break a rule, by key; the rule left out; the login with
# rights of its own; the passwords stored as typed; the triggers replaced and kept.
for expected in \
    "tickets_show_id_not_null holds for new rows only (NOT VALID): the rows ticket_id = 5 break it" \
    "tickets_price_check holds for new rows only (NOT VALID): the rows ticket_id = 4 break it" \
    "tickets_status_check holds for new rows only (NOT VALID): the rows ticket_id = 6 break it" \
    "tickets_seat_id_event_datetime_key is LEFT OUT: PostgreSQL cannot hold it for new rows only, and the rows ticket_id = 2, 3 break it" \
    "the role office_clerk holds rights of its own: DELETE, INSERT, REFERENCES, SELECT, TRIGGER, TRUNCATE, UPDATE on accounting, audit_log" \
    "3 accounts keep a password that is not an argon2id hash" \
    "replacing the audit triggers sales_log on sales (log_change)" \
    "kept the triggers of the theatre's own: tickets_unprinted on tickets" \
    "the logins theatre_owner own the schema or are members of its owner" \
    "sales.sale_datetime: new rows now get quillon_dz.local_now() (was now())" \
    "audit_log.changed_at: new rows now get quillon_dz.local_now() (was now())" \
    "the logins office_clerk (TimeZone) carry settings of their own" \
    "PUBLIC held rights on the program's tables, sequences and functions, now withdrawn: DELETE, INSERT, SELECT, UPDATE on sales, tickets, users; USAGE on accounting_accounting_id_seq, audit_log_log_id_seq, halls_hall_id_seq, sales_sale_id_seq, seats_seat_id_seq, shows_show_id_seq, tickets_ticket_id_seq, users_user_id_seq" \
    "the role office_clerk holds rights of its own on the program's sequences: SELECT, UPDATE, USAGE on accounting_accounting_id_seq, audit_log_log_id_seq, halls_hall_id_seq, sales_sale_id_seq, seats_seat_id_seq, shows_show_id_seq, tickets_ticket_id_seq, users_user_id_seq" \
    "withdrew CREATE on the schema quillon_dz from office_clerk: only its owner, theatre_owner, makes objects there" \
    "the theatre's SECURITY DEFINER function public.log_change() runs as theatre_owner with the caller's search_path (not fixed), and PUBLIC may execute it: withdrawn from PUBLIC, as it served only the audit triggers replaced" \
    "the theatre's SECURITY DEFINER function public.office_today() runs as theatre_owner with a fixed search_path, and PUBLIC may execute it: kept"; do
    grep -qF "$expected" "$WORK/own.report" && pass "reported: $expected" || fail "not reported: $expected"
done

# The office login with rights of its own, and a cashier's login put in its group after the
# adoption, connected as the program connects: each statement is refused or not, and an
# accepted one leaves exactly one audit row, naming the login, per row it writes.
psql_db postgres -c "CREATE ROLE cashier_login LOGIN PASSWORD '$LOGIN_PASS' IN ROLE ticket_cashier"
as_login() {
    local login=$1 password=$LOGIN_PASS
    shift
    [ "$login" = theatre_owner ] && password=$OWNER_PASS
    PGPASSWORD=$password PGOPTIONS='-c search_path=quillon_dz,public' \
        psql -X -q -h 127.0.0.1 -p "$PORT" -U "$login" -d own -v ON_ERROR_STOP=1 "$@"
}
audit_rows() { psql_db own -Atc "SELECT count(*) FROM quillon_dz.audit_log WHERE changed_by = '$1'"; }
# Two tickets of one price, added below; a sold ticket whose key passes to the other would
# leave it sold without a sale, and the sale on a ticket still on offer.
TWO_TICKETS="INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES (1, 1, 1, '2026-12-26 19:00', 800, 'доступен'), (1, 2, 1, '2026-12-26 19:00', 800, 'доступен')"
FIRST="seat_id = 1 AND event_datetime = '2026-12-26 19:00'"
SECOND="seat_id = 2 AND event_datetime = '2026-12-26 19:00'"
KEY_HANDED_ON="BEGIN; UPDATE tickets SET status = 'продан' WHERE $FIRST; UPDATE tickets SET ticket_id = ticket_id + 1000 WHERE $FIRST; UPDATE tickets SET ticket_id = (SELECT ticket_id - 1000 FROM tickets WHERE $FIRST) WHERE $SECOND; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) SELECT ticket_id, 3, 'карта', price FROM tickets WHERE $SECOND; COMMIT"
# The same, by deleting the sold ticket and adding it again under its key, as it was.
KEY_TAKEN_AGAIN="BEGIN; UPDATE tickets SET status = 'продан' WHERE $FIRST; WITH gone AS (DELETE FROM tickets WHERE $FIRST RETURNING *) INSERT INTO tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) SELECT ticket_id, show_id, seat_id, accounting_id, event_datetime, price, 'доступен' FROM gone; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) SELECT ticket_id, 3, 'карта', price FROM tickets WHERE $FIRST; COMMIT"
# Each case: the login | what it does | the statements | audit rows it leaves (- : refused)
# | a text of the refusal, where it matters which rule refuses
login_cases=(
    "office_clerk|inserts a sold ticket|INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES (1, 7, 1, '2026-12-25 19:00', 100, 'продан')|-"
    "office_clerk|marks a ticket sold without a sale|UPDATE tickets SET status = 'продан' WHERE ticket_id = 1|-"
    "office_clerk|sells at another price|BEGIN; UPDATE tickets SET status = 'продан' WHERE ticket_id = 1; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES (1, 3, 'карта', 1); COMMIT|-"
    "office_clerk|deletes a sale|DELETE FROM sales|-"
    "office_clerk|empties the sales|TRUNCATE sales|-"
    "office_clerk|writes the audit log|INSERT INTO audit_log (table_name, operation, changed_by, row_data) VALUES ('tickets', 'DELETE', 'nobody', '{}')|-"
    "office_clerk|changes the audit log|UPDATE audit_log SET changed_by = 'nobody'|-"
    "office_clerk|erases the audit log|DELETE FROM audit_log|-"
    "office_clerk|adds a ticket at a negative price|INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES (1, 8, 1, '2026-12-25 19:00', -5, 'доступен')|-"
    "office_clerk|adds a ticket without a show|INSERT INTO tickets (seat_id, accounting_id, event_datetime, price, status) VALUES (8, 1, '2026-12-25 19:00', 5, 'доступен')|-"
    "office_clerk|adds a ticket of an unknown status|INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES (1, 8, 1, '2026-12-25 19:00', 5, 'отложен')|-"
    "office_clerk|sells a ticket at its price|BEGIN; UPDATE tickets SET status = 'продан' WHERE ticket_id = 1; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES (1, 3, 'карта', 1500); COMMIT|2"
    "office_clerk|changes two tickets' prices|UPDATE tickets SET price = price + 100 WHERE ticket_id IN (4, 7)|2"
    "office_clerk|adds a ticket|INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES (1, 9, 1, '2026-12-25 19:00', 700, 'доступен')|1"
    "cashier_login|adds a ticket, numbered by the theatre's serial|INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES (1, 10, 1, '2026-12-25 19:00', 700, 'доступен')|1"
    "cashier_login|sells a ticket at its price|BEGIN; UPDATE tickets SET status = 'продан' WHERE ticket_id = 7; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES (7, 3, 'наличные', 1300); COMMIT|2"
    # Two sales in one transaction, as the oldest one running (nothing else runs on this
    # cluster): the notes of its first sale must outlive its second.
    "office_clerk|sells two tickets at once|BEGIN; UPDATE tickets SET status = 'продан' WHERE seat_id = 9 AND event_datetime = '2026-12-25 19:00'; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) SELECT ticket_id, 3, 'карта', price FROM tickets WHERE seat_id = 9 AND event_datetime = '2026-12-25 19:00'; UPDATE tickets SET status = 'продан' WHERE seat_id = 10 AND event_datetime = '2026-12-25 19:00'; INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) SELECT ticket_id, 3, 'карта', price FROM tickets WHERE seat_id = 10 AND event_datetime = '2026-12-25 19:00'; COMMIT|4"
    "cashier_login|changes an account|UPDATE users SET role = 'admin' WHERE user_id = 3|-"
    "cashier_login|deletes an account|DELETE FROM users WHERE user_id = 2|-"
    "cashier_login|sets an account's password hash|UPDATE users SET password_hash = 'x' WHERE user_id = 1|-"
    "cashier_login|reads the accounts' passports|SELECT passport FROM users|-"
    "office_clerk|adds two tickets of one price|$TWO_TICKETS|2"
    "cashier_login|sells a ticket and hands its key to another|$KEY_HANDED_ON|-|permission denied for table tickets"
    "office_clerk|sells a ticket and hands its key to another|$KEY_HANDED_ON|-|не изменяется"
    "office_clerk|sells a ticket, deletes it and adds it again under its key|$KEY_TAKEN_AGAIN|-|до её конца он не удаляется"
    "office_clerk|changes a ticket's key|UPDATE tickets SET ticket_id = ticket_id + 1000 WHERE $FIRST|-|не изменяется"
    "theatre_owner|changes a ticket's key and back|UPDATE tickets SET ticket_id = ticket_id + 1000 WHERE $SECOND; UPDATE tickets SET ticket_id = ticket_id - 1000 WHERE $SECOND|2"
    "office_clerk|makes a table in the program's schema|CREATE TABLE quillon_dz.notes (note text)|-"
    "office_clerk|makes a function in the program's schema|CREATE FUNCTION quillon_dz.now() RETURNS integer LANGUAGE sql AS 'SELECT 1'|-"
    "office_clerk|renames a show|UPDATE shows SET title = concat(title, ' (новая редакция)') WHERE show_id = 2|1"
    "office_clerk|adds a seat|INSERT INTO seats (hall_id, row_number, seat_number, category) VALUES (1, 3, 1, 'балкон')|1"
    "office_clerk|renames a hall|UPDATE halls SET name = 'Основная сцена' WHERE hall_id = 1|1"
    "office_clerk|changes an accounting record|UPDATE accounting SET note = 'сверено' WHERE accounting_id = 1|1"
    "office_clerk|blocks an account that has a passport|UPDATE users SET is_active = false WHERE user_id = 1|1"
)
for entry in "${login_cases[@]}"; do
    IFS='|' read -r login label statements audited reason <<<"$entry"
    before=$(audit_rows "$login")
    if as_login "$login" -c "$statements" >/dev/null 2>"$WORK/login.err"; then
        outcome=$(( $(audit_rows "$login") - before ))
    elif grep -qF "${reason:-ERROR}" "$WORK/login.err"; then
        outcome=-
    else
        outcome="a refusal for another reason"
    fi
    [ "$outcome" = "$audited" ] && pass "$login $label: ${audited/-/refused}" ||
        fail "$login $label: expected ${audited/-/refusal}, got ${outcome/-/refusal} $(cat "$WORK/login.err")"
done
[ "$(psql_db own -Atc "SELECT count(*) FROM quillon_dz.audit_log WHERE changed_by IN ('office_clerk', 'cashier_login') AND (row_key IS NULL OR client_addr IS NULL)")" = 0 ] &&
    pass "the new audit rows name the row and the client" || fail "a new audit row lacks its row key or client address"

# The times the server set for the office login's sale and its audit rows are the server's,
# in its own time zone, and not the login's.
[ "$(psql_db own -Atc "SELECT bool_and(abs(extract(epoch FROM localtimestamp - t)) < 60) FROM (
        SELECT sale_datetime FROM quillon_dz.sales WHERE ticket_id = 1
        UNION ALL SELECT changed_at FROM quillon_dz.audit_log WHERE changed_by = 'office_clerk') times (t)")" = t ] &&
    pass "the office login's sale and audit rows carry the server's time" ||
    fail "a time the server set follows the office login's own time zone"
psql_db own -c "ALTER ROLE office_clerk RESET ALL" >/dev/null

# Rights left on the adopted database, each as the line of text it must be.
# Each check: what it shows | the query | what it must say
right_checks=(
    "PUBLIC holds no right on the program's tables, columns, sequences or functions but the server's time|SELECT count(*) FROM (SELECT a.grantee FROM pg_class c, aclexplode(c.relacl) a WHERE c.relnamespace = 'quillon_dz'::regnamespace UNION ALL SELECT a.grantee FROM pg_attribute t, aclexplode(t.attacl) a WHERE t.attrelid IN (SELECT oid FROM pg_class WHERE relnamespace = 'quillon_dz'::regnamespace) UNION ALL SELECT a.grantee FROM pg_proc p, aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a WHERE p.pronamespace = 'quillon_dz'::regnamespace AND p.proname NOT IN ('local_now', 'server_setting')) g WHERE grantee = 0|0"
    "only the schema's owner may create in it|SELECT string_agg(a.grantee::regrole::text, ',') FROM pg_namespace n, aclexplode(n.nspacl) a WHERE n.nspname = 'quillon_dz' AND a.privilege_type = 'CREATE'|theatre_owner"
    "the replaced triggers' definer function is no one else's to attach, the other one is kept|SELECT format('%s %s %s', has_function_privilege('cashier_login', 'public.log_change()', 'EXECUTE'), has_function_privilege('office_clerk', 'public.log_change()', 'EXECUTE'), has_function_privilege('cashier_login', 'public.office_today()', 'EXECUTE'))|f f t"
    "the trail's copies of an account keep what the groups read and not the passport|SELECT format('%s %s', count(*) FILTER (WHERE old_row ? 'passport' OR new_row ? 'passport'), count(*) FILTER (WHERE new_row ->> 'email' = 'petrova@theatre.test' AND new_row ->> 'is_active' = 'false')) FROM quillon_dz.audit_log WHERE table_name = 'users'|0 1"
)
for entry in "${right_checks[@]}"; do
    IFS='|' read -r label query expected <<<"$entry"
    got=$(psql_db own -Atc "$query")
    [ "$got" = "$expected" ] && pass "$label" || fail "$label: expected \"$expected\", got \"$got\""
done

echo "--- the schema's owner archives a season of the adopted database and restores it"
as_owner() {
    PGPASSWORD=$OWNER_PASS psql -X -q -h 127.0.0.1 -p "$PORT" -U theatre_owner -d own -v ON_ERROR_STOP=1 "$@"
}
# The performance of 2026-12-20 had two tickets for one seat (tickets 2 and 3), mended here
# as the report asks; with it go tickets 1 to 3 and the sales of tickets 1 and 2.
psql_db own -c "UPDATE quillon_dz.tickets SET seat_id = 10 WHERE ticket_id = 3" >/dev/null
seasons() {
    psql_db own -Atc "SELECT format('%s archived tickets, %s archived sales, %s live tickets on 2026-12-20',
        (SELECT count(*) FROM quillon_dz_archive.tickets), (SELECT count(*) FROM quillon_dz_archive.sales),
        (SELECT count(*) FROM quillon_dz.tickets WHERE event_datetime::date = '2026-12-20'))"
}
[ "$(psql_db own -Atc "SELECT string_agg(DISTINCT owner, ',') FROM (SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'quillon_dz_archive' UNION ALL SELECT relowner::regrole::text FROM pg_class WHERE relnamespace = 'quillon_dz_archive'::regnamespace) o (owner)")" = theatre_owner ] &&
    pass "the archive and its tables belong to the schema's owner" || fail "the archive does not belong to theatre_owner alone"
for step in "archive_season.sql|3 archived tickets, 2 archived sales, 0 live tickets on 2026-12-20" \
            "restore_season.sql|0 archived tickets, 0 archived sales, 3 live tickets on 2026-12-20"; do
    IFS='|' read -r script expected <<<"$step"
    if as_owner -v before=2026-12-21 -f "$THEATRE_ROOT/sql/$script" >/dev/null 2>"$WORK/season.err"; then
        [ "$(seasons)" = "$expected" ] && pass "$script as the owner: $expected" || fail "$script as the owner: $(seasons)"
    else
        fail "$script as the owner stopped: $(cat "$WORK/season.err")"
    fi
done

echo "--- existing group roles: what they may do beyond their group is named, what passes the guard by refused"
# Each case: what the role has | the database it starts from (empty, or own) | SQL giving it
# ({db}: the database) | SQL taking it back, run once the case is done | psql options |
# refused or adopted | a text of the report
role_cases=(
    "the role owns the database|empty|ALTER DATABASE {db} OWNER TO ticket_admin||-v adopt_roles=1|refused|the role ticket_admin cannot be adopted, as its logins would pass the sale guard or the audit trail by: it owns the database {db}"
    "the role may act as the tables' owner|own|GRANT theatre_owner TO ticket_cashier|REVOKE theatre_owner FROM ticket_cashier|-v adopt_roles=1 -v move_tables=1 -v replace_audit=1|refused|the role ticket_cashier cannot be adopted, as its logins would pass the sale guard or the audit trail by: it may act as theatre_owner, which owns the database and owns the program's tables"
    "the role may create roles|empty|ALTER ROLE ticket_office CREATEROLE|ALTER ROLE ticket_office NOCREATEROLE|-v adopt_roles=1|refused|the role ticket_office cannot be adopted, as its logins would pass the sale guard or the audit trail by: it has the attributes CREATEROLE (any login in it may take them by SET ROLE)"
    "the role may write every table|empty|GRANT pg_write_all_data TO ticket_office|REVOKE pg_write_all_data FROM ticket_office|-v adopt_roles=1|refused|it may act as pg_write_all_data, which writes every table"
    "the role owns the database, told twice|empty|ALTER DATABASE {db} OWNER TO ticket_admin||-v adopt_roles=1 -v adopt_roles_unsafe=1|adopted|adopting the existing role ticket_admin as told twice (adopt_roles_unsafe), though its logins pass the sale guard or the audit trail by: it owns the database {db}"
    "the role may create schemas and temporary tables|empty|GRANT CREATE, TEMPORARY ON DATABASE {db} TO ticket_admin|||refused|the role ticket_admin already exists and it holds CREATE, TEMPORARY on the database {db} (its members may make schemas and temporary tables)"
    "the role may create schemas and temporary tables, adopted|empty|GRANT CREATE, TEMPORARY ON DATABASE {db} TO ticket_admin||-v adopt_roles=1|adopted|adopting the existing role ticket_admin as it is: it holds CREATE, TEMPORARY on the database {db} (its members may make schemas and temporary tables)"
    "the role owns a table, adopted|empty|CREATE TABLE public.office_notes (note text); ALTER TABLE public.office_notes OWNER TO ticket_admin||-v adopt_roles=1|adopted|adopting the existing role ticket_admin as it is: it owns objects in the database {db}, which its members may change or drop: table office_notes"
    "the role owns a table of the program|own|ALTER TABLE public.sales OWNER TO ticket_admin||-v adopt_roles=1 -v move_tables=1 -v replace_audit=1|refused|the role ticket_admin cannot be adopted, as its logins would pass the sale guard or the audit trail by: it owns the schema quillon_dz or the program's tables"
)
case_number=0
for entry in "${role_cases[@]}"; do
    IFS='|' read -r label base setup undo options outcome expected <<<"$entry"
    case_number=$((case_number + 1))
    db=roles_$case_number
    if [ "$base" = own ]; then load_own "$db"; else psql_db postgres -c "CREATE DATABASE $db" >/dev/null; fi
    psql_db "$db" -c "${setup//\{db\}/$db}" >/dev/null
    expected=${expected//\{db\}/$db}
    dump_all "$db" >"$WORK/$db.before"
    # shellcheck disable=SC2086
    if upgrade "$db" $options >/dev/null 2>"$WORK/$db.report"; then got=adopted; else got=refused; fi
    [ -n "$undo" ] && psql_db "$db" -c "$undo" >/dev/null
    if [ "$got" != "$outcome" ]; then
        fail "$label: expected it $outcome, but it was $got: $(grep -E 'ERROR|NOTICE:  adopting' "$WORK/$db.report")"
        continue
    fi
    grep -qF "$expected" "$WORK/$db.report" && pass "$label: $outcome, saying so" ||
        fail "$label: the report does not say \"$expected\": $(grep -E 'ERROR|adopting' "$WORK/$db.report")"
    if [ "$got" = refused ]; then
        dump_all "$db" >"$WORK/$db.after"
        same "$label: nothing changed" "$WORK/$db.before" "$WORK/$db.after"
    fi
    psql_db postgres -c "DROP DATABASE $db" >/dev/null
done

echo "--- a theatre's own database whose tables have several owners"
# The schema then stays with whoever runs the upgrade: the tickets' owner, let into the
# schema to mend data, is held by the sale guard as any login is.
psql_db postgres -c "CREATE ROLE theatre_accounts NOLOGIN"
load_own own_shared
psql_db own_shared -c "ALTER TABLE public.users OWNER TO theatre_accounts" -c "ALTER TABLE public.sales OWNER TO theatre_accounts"
if upgrade own_shared -v move_tables=1 -v replace_audit=1 >/dev/null 2>"$WORK/own_shared.report"; then
    schema_owner=$(psql_db own_shared -Atc "SELECT nspowner::regrole FROM pg_namespace WHERE nspname = 'quillon_dz'")
    [ "$schema_owner" = postgres ] && pass "the schema stays the superuser's" || fail "the schema was handed to $schema_owner"
    psql_db own_shared -c "GRANT USAGE ON SCHEMA quillon_dz TO theatre_owner"
    if PGPASSWORD=$OWNER_PASS PGOPTIONS='-c search_path=quillon_dz' psql -X -q -h 127.0.0.1 -p "$PORT" -U theatre_owner \
           -d own_shared -v ON_ERROR_STOP=1 -c "UPDATE tickets SET status = 'продан' WHERE ticket_id = 1" >/dev/null 2>"$WORK/owner.err"; then
        fail "the tickets' owner marked a ticket sold without a sale"
    else
        grep -qF 'Билет 1 стал проданным без записи о продаже' "$WORK/owner.err" && pass "the tickets' owner is held by the sale guard" ||
            fail "the tickets' owner was refused for another reason: $(cat "$WORK/owner.err")"
    fi
else
    fail "the adoption stopped: $(grep ERROR "$WORK/own_shared.report")"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
