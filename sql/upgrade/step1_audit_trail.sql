-- Step 1, the audit trail: who changed which row, when, from where, and from what to what.
-- Included by step1_baseline.sql.

-- Runs with its owner's rights, so the office may change audited tables without being
-- able to write the log itself; session_user is the login, whatever role is set.
-- The trigger's argument names the table's key column.
CREATE OR REPLACE FUNCTION write_audit_log() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = quillon_dz, pg_temp
AS $$
DECLARE
    old_row jsonb;
    new_row jsonb;
    hidden text[];
BEGIN
    IF TG_OP <> 'INSERT' THEN
        old_row := to_jsonb(OLD);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        new_row := to_jsonb(NEW);
    END IF;
    IF old_row ? 'password_hash' OR new_row ? 'password_hash' THEN
        IF TG_OP = 'UPDATE' AND old_row -> 'password_hash' IS DISTINCT FROM new_row -> 'password_hash' THEN
            new_row := new_row || '{"password_hash_changed": true}';
        END IF;
        old_row := old_row - 'password_hash';
        new_row := new_row - 'password_hash';
    END IF;
    -- Every group reads the trail: a column that the groups' column grants keep from any of
    -- them (one of the theatre's own, say) stays out of it.
    IF NOT (has_table_privilege('ticket_office', TG_RELID, 'SELECT') AND has_table_privilege('ticket_cashier', TG_RELID, 'SELECT')
            AND has_table_privilege('ticket_admin', TG_RELID, 'SELECT')) THEN
        SELECT array_agg(attname) INTO hidden FROM pg_attribute
        WHERE attrelid = TG_RELID AND attnum > 0 AND NOT attisdropped
          AND NOT (has_column_privilege('ticket_office', TG_RELID, attnum, 'SELECT')
                   AND has_column_privilege('ticket_cashier', TG_RELID, attnum, 'SELECT')
                   AND has_column_privilege('ticket_admin', TG_RELID, attnum, 'SELECT'));
        old_row := old_row - coalesce(hidden, '{}');
        new_row := new_row - coalesce(hidden, '{}');
    END IF;
    -- changed_at: the column's own default, the server's time in the theatre's zone.
    INSERT INTO audit_log (table_name, operation, changed_by, row_key, old_row, new_row, client_addr)
    VALUES (TG_TABLE_NAME, TG_OP, session_user,
            (coalesce(new_row, old_row) ->> TG_ARGV[0])::integer, old_row, new_row, inet_client_addr());
    RETURN NULL;
END
$$;
REVOKE EXECUTE ON FUNCTION write_audit_log() FROM PUBLIC;

CREATE OR REPLACE TRIGGER tickets_audit AFTER INSERT OR UPDATE OR DELETE ON tickets
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('ticket_id');
CREATE OR REPLACE TRIGGER users_audit AFTER INSERT OR UPDATE OR DELETE ON users
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('user_id');
CREATE OR REPLACE TRIGGER sales_audit AFTER INSERT OR UPDATE OR DELETE ON sales
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('sale_id');
-- The groups only read these; the owner's scripts write them, and so may a login with
-- rights of its own.
CREATE OR REPLACE TRIGGER shows_audit AFTER INSERT OR UPDATE OR DELETE ON shows
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('show_id');
CREATE OR REPLACE TRIGGER halls_audit AFTER INSERT OR UPDATE OR DELETE ON halls
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('hall_id');
CREATE OR REPLACE TRIGGER seats_audit AFTER INSERT OR UPDATE OR DELETE ON seats
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('seat_id');
CREATE OR REPLACE TRIGGER accounting_audit AFTER INSERT OR UPDATE OR DELETE ON accounting
    FOR EACH ROW EXECUTE FUNCTION write_audit_log('accounting_id');

