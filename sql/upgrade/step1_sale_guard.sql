-- Step 1, the sale guard. Included by step1_baseline.sql.

-- The sale path, held by the server for every login but the schema's owner and superusers
-- (loading or mending data), one with rights of its own on the tables too. A sales row is
-- accepted only in the transaction that turns its ticket from "доступен" to "продан", one
-- sale per such change, for exactly the ticket's price, and a ticket becomes "продан" in
-- no other way. A ticket's key never changes, and one sold in a transaction is not deleted
-- before it ends, as the notes below know a ticket by its key.
-- A transaction's status changes to "продан" and its sales are noted in sale_checks, which
-- no group may read or write. The notes last until the transaction ends, whatever SET
-- CONSTRAINTS runs early: while they last, the sold ticket's price and status stay as sold
-- and it gets no second sale, and a check deferred to the commit wants its sale row.
-- Notes are keyed by transaction, not by session, so a pooler that hands each transaction
-- another server session changes nothing.
SET LOCAL client_min_messages = warning;  -- no notice when it is there already
CREATE TABLE IF NOT EXISTS sale_checks (
    xact      xid8 NOT NULL DEFAULT pg_current_xact_id(),
    ticket_id integer NOT NULL,
    price     numeric(10,2),  -- the ticket's price as it turned "продан"; null on a sale's note
    sale_id   integer         -- the sale's note; null on a status change's note
);
CREATE INDEX IF NOT EXISTS sale_checks_xact_ticket_id_idx ON sale_checks (xact, ticket_id);
SET LOCAL client_min_messages = notice;

-- Whether the login of this session may write outside the sale path.
CREATE OR REPLACE FUNCTION trusted_session() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = quillon_dz, pg_temp
AS $$
    SELECT pg_has_role(session_user, nspowner, 'MEMBER') FROM pg_namespace WHERE nspname = 'quillon_dz'
$$;

-- A ticket turning "продан", any change of price or status of one sold in this
-- transaction or its deletion, and any change of a ticket's key.
CREATE OR REPLACE FUNCTION guard_ticket_status() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = quillon_dz, pg_temp
AS $$
BEGIN
    IF trusted_session() THEN
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE' AND NEW.ticket_id IS DISTINCT FROM OLD.ticket_id THEN
        RAISE EXCEPTION 'Номер билета % не изменяется', OLD.ticket_id USING ERRCODE = 'insufficient_privilege';
    END IF;
    IF TG_OP = 'DELETE' THEN
        IF EXISTS (SELECT FROM sale_checks WHERE xact = pg_current_xact_id() AND ticket_id = OLD.ticket_id) THEN
            RAISE EXCEPTION 'Билет % продан в этой транзакции: до её конца он не удаляется', OLD.ticket_id
                USING ERRCODE = 'check_violation';
        END IF;
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE' THEN
        IF EXISTS (SELECT FROM sale_checks WHERE xact = pg_current_xact_id() AND ticket_id = NEW.ticket_id) THEN
            RAISE EXCEPTION 'Билет % продан в этой транзакции: его цена и статус до её конца не меняются', NEW.ticket_id
                USING ERRCODE = 'check_violation';
        END IF;
        IF NEW.status <> 'продан' OR OLD.status = 'продан' THEN
            RETURN NULL;  -- not a sale
        END IF;
    END IF;
    IF TG_OP = 'INSERT' OR OLD.status <> 'доступен' THEN
        RAISE EXCEPTION 'Билет становится проданным только продажей свободного билета (статус «доступен»)'
            USING ERRCODE = 'check_violation';
    END IF;
    -- The notes of transactions that have ended, all older than the oldest one still
    -- running; rows another transaction is clearing are left to it rather than waited for.
    DELETE FROM sale_checks WHERE ctid = ANY (ARRAY(
        SELECT ctid FROM sale_checks WHERE xact < pg_snapshot_xmin(pg_current_snapshot()) FOR UPDATE SKIP LOCKED));
    INSERT INTO sale_checks (ticket_id, price) VALUES (NEW.ticket_id, NEW.price);
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION guard_sale() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = quillon_dz, pg_temp
AS $$
DECLARE
    STRENGTH CONSTANT text[] := '{off,local,remote_write,on,remote_apply}';
    server_commit text;
    price_when_sold numeric;
BEGIN
    -- Every sale's commit is kept at least as the server's own synchronous_commit says
    -- (with a synchronous standby: on both servers before the commit returns), whatever a
    -- login set for itself or its session. Set for the rest of the transaction.
    IF TG_OP = 'INSERT' THEN
        server_commit := server_setting('synchronous_commit');
        IF array_position(STRENGTH, current_setting('synchronous_commit')) < array_position(STRENGTH, server_commit) THEN
            PERFORM set_config('synchronous_commit', server_commit, true);
        END IF;
    END IF;
    IF trusted_session() THEN
        RETURN NULL;
    END IF;
    IF TG_OP <> 'INSERT' THEN
        RAISE EXCEPTION 'Продажи не изменяются и не удаляются' USING ERRCODE = 'insufficient_privilege';
    END IF;
    SELECT price INTO price_when_sold FROM sale_checks
    WHERE xact = pg_current_xact_id() AND ticket_id = NEW.ticket_id AND sale_id IS NULL;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Продажа записывается только вместе с переводом билета % из «доступен» в «продан»', NEW.ticket_id
            USING ERRCODE = 'check_violation';
    END IF;
    IF EXISTS (SELECT FROM sale_checks WHERE xact = pg_current_xact_id() AND ticket_id = NEW.ticket_id
               AND sale_id IS NOT NULL) THEN
        RAISE EXCEPTION 'Билет % уже продан в этой транзакции', NEW.ticket_id USING ERRCODE = 'check_violation';
    END IF;
    IF NEW.amount_paid IS DISTINCT FROM price_when_sold THEN
        RAISE EXCEPTION 'Сумма продажи (%) не равна цене билета % (%)', NEW.amount_paid, NEW.ticket_id, price_when_sold
            USING ERRCODE = 'check_violation';
    END IF;
    INSERT INTO sale_checks (ticket_id, sale_id) VALUES (NEW.ticket_id, NEW.sale_id);
    RETURN NULL;
END
$$;

-- Once per ticket turned "продан", at the commit or when SET CONSTRAINTS asks earlier;
-- its price, its status and a second sale are held by the row triggers from then on.
CREATE OR REPLACE FUNCTION check_sales_at_commit() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = quillon_dz, pg_temp
AS $$
BEGIN
    IF NOT EXISTS (SELECT FROM sale_checks WHERE xact = NEW.xact AND ticket_id = NEW.ticket_id
                   AND sale_id IS NOT NULL) THEN
        RAISE EXCEPTION 'Билет % стал проданным без записи о продаже', NEW.ticket_id USING ERRCODE = 'check_violation';
    END IF;
    RETURN NULL;
END
$$;
REVOKE EXECUTE ON FUNCTION trusted_session(), guard_ticket_status(), guard_sale(), check_sales_at_commit() FROM PUBLIC;

CREATE OR REPLACE TRIGGER tickets_insert_sale_guard AFTER INSERT ON tickets
    FOR EACH ROW WHEN (NEW.status = 'продан') EXECUTE FUNCTION guard_ticket_status();
CREATE OR REPLACE TRIGGER tickets_update_sale_guard AFTER UPDATE OF ticket_id, price, status ON tickets
    FOR EACH ROW WHEN (NEW.ticket_id IS DISTINCT FROM OLD.ticket_id OR NEW.price IS DISTINCT FROM OLD.price
                       OR NEW.status IS DISTINCT FROM OLD.status)
    EXECUTE FUNCTION guard_ticket_status();
CREATE OR REPLACE TRIGGER tickets_delete_sale_guard AFTER DELETE ON tickets
    FOR EACH ROW EXECUTE FUNCTION guard_ticket_status();
CREATE OR REPLACE TRIGGER sales_sale_guard AFTER INSERT OR UPDATE OR DELETE ON sales
    FOR EACH ROW EXECUTE FUNCTION guard_sale();
SET LOCAL client_min_messages = warning;  -- no notice when it is not there yet
DROP TRIGGER IF EXISTS sale_checks_at_commit ON sale_checks;
SET LOCAL client_min_messages = notice;
CREATE CONSTRAINT TRIGGER sale_checks_at_commit AFTER INSERT ON sale_checks
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW WHEN (NEW.sale_id IS NULL) EXECUTE FUNCTION check_sales_at_commit();
