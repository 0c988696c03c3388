-- Step 1, the tools that bring a table to its current form: each makes what is missing,
-- replaces what differs and keeps what is extra, and names in the report the rows that a
-- new rule would refuse. They live in pg_temp, so they leave the transaction's session with
-- it and never become part of the schema. Included by step1_baseline.sql.

-- Keys of rows, for the report: at most twenty, then how many more.
CREATE FUNCTION pg_temp.theatre_keys(keys text[]) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT array_to_string(keys[1:20], ', ')
        || CASE WHEN cardinality(keys) > 20 THEN format(' and %s more', cardinality(keys) - 20) ELSE '' END
$$;

-- Tells what was made or mended, unless the database was empty and everything is new.
CREATE FUNCTION pg_temp.theatre_tell(what text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF current_setting('theatre.tables_found')::boolean THEN
        RAISE NOTICE '%', what;
    END IF;
END
$$;

-- The key column of a table of the contract.
CREATE FUNCTION pg_temp.theatre_key(tbl text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT col FROM theatre_contract WHERE theatre_contract.tbl = $1 AND is_key
$$;

-- The keys of a table's rows that match a condition on it (aliased "r").
CREATE FUNCTION pg_temp.theatre_rows_where(tbl text, condition text) RETURNS text[]
LANGUAGE plpgsql AS $$
DECLARE
    keys text[];
BEGIN
    EXECUTE format('SELECT array_agg(r.%1$I::text ORDER BY r.%1$I) FROM quillon_dz.%2$I r WHERE %3$s',
                   pg_temp.theatre_key(tbl), tbl, condition) INTO keys;
    RETURN coalesce(keys, '{}');
END
$$;

-- A constraint's definition as the server spells it, whether or not it is validated.
CREATE FUNCTION pg_temp.theatre_definition(rel regclass, name text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT replace(pg_get_constraintdef(oid), ' NOT VALID', '') FROM pg_constraint WHERE conrelid = rel AND conname = name
$$;

-- A constraint: the one of this name stays if its definition is ours, and is replaced if not;
-- an equal one of another name serves instead. A CHECK or FOREIGN KEY that rows break is
-- kept NOT VALID, so it holds for new rows; a UNIQUE or PRIMARY KEY over duplicates cannot
-- be, and is left out. Either way the report names the rows.
CREATE FUNCTION pg_temp.theatre_constraint(tbl text, name text, definition text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    rel CONSTANT regclass := format('quillon_dz.%I', tbl)::regclass;
    kind CONSTANT text := upper(split_part(definition, ' ', 1));
    found_def text;
    columns text;
    twin text;
    broken text[];
BEGIN
    IF kind IN ('CHECK', 'FOREIGN') THEN
        -- The server's own spelling of the definition, to compare with what is there.
        BEGIN
            EXECUTE format('ALTER TABLE %s ADD CONSTRAINT theatre_new_constraint %s NOT VALID', rel, definition);
        EXCEPTION WHEN OTHERS THEN
            RAISE NOTICE '% is LEFT OUT: %', name, SQLERRM;
            RETURN;
        END;
        definition := pg_temp.theatre_definition(rel, 'theatre_new_constraint');
        EXECUTE format('ALTER TABLE %s DROP CONSTRAINT theatre_new_constraint', rel);
    END IF;
    found_def := pg_temp.theatre_definition(rel, name);
    IF found_def = definition THEN
        RETURN;
    ELSIF found_def IS NOT NULL THEN
        RAISE NOTICE 'replacing %.%, which was %, by %', tbl, name, found_def, definition;
        EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', rel, name);
    END IF;

    IF kind IN ('UNIQUE', 'PRIMARY') THEN
        columns := substring(definition FROM '\((.*)\)');
        -- A key or unique index of the theatre's own on the same columns serves as well.
        SELECT i.indexrelid::regclass::text INTO twin FROM pg_index i
        WHERE i.indrelid = rel AND i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL
          AND (kind = 'UNIQUE' OR i.indisprimary)
          AND (SELECT string_agg(quote_ident(attname), ', ' ORDER BY k.n) FROM unnest(i.indkey) WITH ORDINALITY k(attnum, n)
               JOIN pg_attribute a ON a.attrelid = rel AND a.attnum = k.attnum) = columns;
        IF twin IS NOT NULL THEN
            RAISE NOTICE '%: the unique index % stands for %', tbl, twin, name;
            RETURN;
        END IF;
        IF kind = 'PRIMARY' AND EXISTS (SELECT FROM pg_constraint WHERE conrelid = rel AND contype = 'p') THEN
            RAISE NOTICE '%: its primary key is on other columns than (%), so % is left out', tbl, columns, name;
            RETURN;
        END IF;
        broken := pg_temp.theatre_rows_where(tbl, format(
            '(%2$s) IN (SELECT %2$s FROM quillon_dz.%1$I GROUP BY %2$s HAVING count(*) > 1)', tbl, columns));
        IF cardinality(broken) > 0 THEN
            RAISE NOTICE '% is LEFT OUT: PostgreSQL cannot hold it for new rows only, and the rows % = % break it. Once they are mended: ALTER TABLE quillon_dz.% ADD CONSTRAINT % %',
                name, pg_temp.theatre_key(tbl), pg_temp.theatre_keys(broken), tbl, name, definition;
            RETURN;
        END IF;
        EXECUTE format('ALTER TABLE %s ADD CONSTRAINT %I %s', rel, name, definition);
        PERFORM pg_temp.theatre_tell(format('added %s.%s: %s', tbl, name, definition));
        RETURN;
    END IF;

    IF EXISTS (SELECT FROM pg_constraint WHERE conrelid = rel AND contype IN ('c', 'f')
               AND pg_temp.theatre_definition(rel, conname) = definition) THEN
        RETURN;  -- the theatre's own, under another name
    END IF;
    EXECUTE format('ALTER TABLE %s ADD CONSTRAINT %I %s NOT VALID', rel, name, definition);
    BEGIN
        EXECUTE format('ALTER TABLE %s VALIDATE CONSTRAINT %I', rel, name);
        PERFORM pg_temp.theatre_tell(format('added %s.%s: %s', tbl, name, definition));
    EXCEPTION WHEN check_violation OR foreign_key_violation THEN
        IF kind = 'CHECK' THEN
            broken := pg_temp.theatre_rows_where(tbl, format('NOT (%s)',
                (SELECT pg_get_expr(conbin, conrelid) FROM pg_constraint WHERE conrelid = rel AND conname = name)));
        ELSE
            broken := pg_temp.theatre_rows_where(tbl, (
                SELECT format('r.%1$I IS NOT NULL AND NOT EXISTS (SELECT FROM %2$s f WHERE f.%3$I = r.%1$I)',
                              a.attname, c.confrelid::regclass, fa.attname)
                FROM pg_constraint c
                JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = c.conkey[1]
                JOIN pg_attribute fa ON fa.attrelid = c.confrelid AND fa.attnum = c.confkey[1]
                WHERE c.conrelid = rel AND c.conname = name));
        END IF;
        RAISE NOTICE '% holds for new rows only (NOT VALID): the rows % = % break it and are kept as they are. Once they are mended: ALTER TABLE quillon_dz.% VALIDATE CONSTRAINT %',
            name, pg_temp.theatre_key(tbl), pg_temp.theatre_keys(broken), tbl, name;
    END;
END
$$;

-- A time the server records: its clock, in the theatre's time zone where the column has
-- none, whatever zone the inserting session has. A default of the theatre's own (now() in
-- a column without a zone follows the session's zone) is replaced.
CREATE FUNCTION pg_temp.theatre_server_time(entry theatre_contract, att pg_attribute, added boolean) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    wanted CONSTANT text := CASE WHEN att.atttypid = 'timestamptz'::regtype THEN 'now()' ELSE 'quillon_dz.local_now()' END;
    was text;
BEGIN
    was := (SELECT pg_get_expr(adbin, adrelid) FROM pg_attrdef WHERE adrelid = att.attrelid AND adnum = att.attnum);
    EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET DEFAULT %s', att.attrelid::regclass, entry.col, wanted);
    IF NOT added AND was IS DISTINCT FROM
        (SELECT pg_get_expr(adbin, adrelid) FROM pg_attrdef WHERE adrelid = att.attrelid AND adnum = att.attnum) THEN
        PERFORM pg_temp.theatre_tell(format('%s.%s: new rows now get %s (was %s): the server''s clock in the theatre''s time zone, not the session''s',
                                            entry.tbl, entry.col, wanted, coalesce(was, 'nothing')));
    END IF;
END
$$;

-- A column of the contract, or one of ours: added when missing; given the server's value for
-- a key or a column the client never writes when it has none; NOT NULL where no row holds a
-- null, and otherwise a NOT VALID check that keeps nulls out of new rows.
CREATE FUNCTION pg_temp.theatre_column(entry theatre_contract) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    rel CONSTANT regclass := format('quillon_dz.%I', entry.tbl)::regclass;
    att pg_attribute;
    added boolean := false;
    next_key bigint;
BEGIN
    SELECT * INTO att FROM pg_attribute WHERE attrelid = rel AND attname = entry.col AND NOT attisdropped;
    IF NOT FOUND THEN
        EXECUTE format('ALTER TABLE %s ADD COLUMN %I %s', rel, entry.col, entry.col_type);
        PERFORM pg_temp.theatre_tell(format('added the column %s.%s %s', entry.tbl, entry.col, entry.col_type));
        SELECT * INTO att FROM pg_attribute WHERE attrelid = rel AND attname = entry.col;
        added := true;
    END IF;
    IF entry.not_null AND NOT att.attnotnull THEN
        IF cardinality(pg_temp.theatre_rows_where(entry.tbl, format('r.%I IS NULL', entry.col))) = 0 THEN
            EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET NOT NULL', rel, entry.col);
            PERFORM pg_temp.theatre_tell(format('%s.%s: NOT NULL', entry.tbl, entry.col));
        ELSE
            PERFORM pg_temp.theatre_constraint(entry.tbl, format('%s_%s_not_null', entry.tbl, entry.col),
                                               format('CHECK (%I IS NOT NULL)', entry.col));
        END IF;
    END IF;
    IF entry.dflt = 'server time' THEN
        PERFORM pg_temp.theatre_server_time(entry, att, added);
        RETURN;
    END IF;
    IF entry.dflt IS NULL OR att.attidentity <> '' OR att.atthasdef THEN
        RETURN;
    END IF;
    IF entry.dflt = 'identity' THEN
        EXECUTE format('SELECT coalesce(max(%I), 0) + 1 FROM %s', entry.col, rel) INTO next_key;
        EXECUTE format('ALTER TABLE %s ALTER COLUMN %I ADD GENERATED BY DEFAULT AS IDENTITY (START WITH %s)',
                       rel, entry.col, next_key);
    ELSE
        EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET DEFAULT %s', rel, entry.col, entry.dflt);
    END IF;
    IF NOT added THEN
        PERFORM pg_temp.theatre_tell(format('%s.%s had no value of its own for new rows: now %s', entry.tbl, entry.col,
            CASE entry.dflt WHEN 'identity' THEN 'numbered by the server' ELSE entry.dflt END));
    END IF;
END
$$;

-- An index: kept when the theatre has one of the same form under any name.
CREATE FUNCTION pg_temp.theatre_index(tbl text, name text, columns text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    rel CONSTANT regclass := format('quillon_dz.%I', tbl)::regclass;
    form CONSTANT text := format('USING btree (%s)', columns);
BEGIN
    IF EXISTS (SELECT FROM pg_index WHERE indrelid = rel AND indpred IS NULL
               AND substring(pg_get_indexdef(indexrelid) FROM 'USING .*$') = form) THEN
        RETURN;
    END IF;
    IF to_regclass(format('quillon_dz.%I', name)) IS NOT NULL THEN
        RAISE NOTICE 'replacing the index %, which was %', name, pg_get_indexdef(format('quillon_dz.%I', name)::regclass);
        EXECUTE format('DROP INDEX quillon_dz.%I', name);
    END IF;
    EXECUTE format('CREATE INDEX %I ON %s (%s)', name, rel, columns);
    PERFORM pg_temp.theatre_tell(format('added the index %s on %s (%s)', name, tbl, columns));
END
$$;
