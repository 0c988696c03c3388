-- Release 1.1.0 (44e910d): a database made by its sql/upgrade.sql, dumped as plain SQL, as
-- its scripts cannot make it again (they ran as one upgrade.sql with its steps 1 and 2):
--   psql -d made -f upgrade.sql (of 44e910d); pg_dump --no-owner made
-- less the dump's \restrict lines. The group roles are not in a dump: that release made them
-- with their mark (GROUP_MARK in step1_baseline.sql).
--
-- PostgreSQL database dump
--


-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: quillon_dz; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA quillon_dz;


--
-- Name: quillon_dz_archive; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA quillon_dz_archive;


--
-- Name: check_sales_at_commit(); Type: FUNCTION; Schema: quillon_dz; Owner: -
--

CREATE FUNCTION quillon_dz.check_sales_at_commit() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO 'quillon_dz', 'pg_temp'
    AS $$
BEGIN
    IF NOT EXISTS (SELECT FROM sale_checks WHERE xact = NEW.xact AND ticket_id = NEW.ticket_id
                   AND sale_id IS NOT NULL) THEN
        RAISE EXCEPTION 'Билет % стал проданным без записи о продаже', NEW.ticket_id USING ERRCODE = 'check_violation';
    END IF;
    RETURN NULL;
END
$$;


--
-- Name: guard_sale(); Type: FUNCTION; Schema: quillon_dz; Owner: -
--

CREATE FUNCTION quillon_dz.guard_sale() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO 'quillon_dz', 'pg_temp'
    AS $$
DECLARE
    price_when_sold numeric;
BEGIN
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


--
-- Name: guard_ticket_status(); Type: FUNCTION; Schema: quillon_dz; Owner: -
--

CREATE FUNCTION quillon_dz.guard_ticket_status() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO 'quillon_dz', 'pg_temp'
    AS $$
BEGIN
    IF trusted_session() THEN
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


--
-- Name: trusted_session(); Type: FUNCTION; Schema: quillon_dz; Owner: -
--

CREATE FUNCTION quillon_dz.trusted_session() RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO 'quillon_dz', 'pg_temp'
    AS $$
    SELECT pg_has_role(session_user, nspowner, 'MEMBER') FROM pg_namespace WHERE nspname = 'quillon_dz'
$$;


--
-- Name: write_audit_log(); Type: FUNCTION; Schema: quillon_dz; Owner: -
--

CREATE FUNCTION quillon_dz.write_audit_log() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO 'quillon_dz', 'pg_temp'
    AS $$
DECLARE
    old_row jsonb;
    new_row jsonb;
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
    INSERT INTO audit_log (table_name, operation, changed_by, changed_at, row_key, old_row, new_row, client_addr)
    VALUES (TG_TABLE_NAME, TG_OP, session_user, now(),
            (coalesce(new_row, old_row) ->> TG_ARGV[0])::integer, old_row, new_row, inet_client_addr());
    RETURN NULL;
END
$$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: accounting; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.accounting (
    accounting_id integer NOT NULL,
    manager_name text NOT NULL
);


--
-- Name: accounting_accounting_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.accounting ALTER COLUMN accounting_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.accounting_accounting_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: audit_log; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.audit_log (
    log_id integer NOT NULL,
    table_name text NOT NULL,
    operation text NOT NULL,
    changed_by text NOT NULL,
    changed_at timestamp with time zone DEFAULT now() NOT NULL,
    row_key integer,
    old_row jsonb,
    new_row jsonb,
    client_addr inet DEFAULT inet_client_addr()
);


--
-- Name: audit_log_log_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.audit_log ALTER COLUMN log_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.audit_log_log_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: halls; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.halls (
    hall_id integer NOT NULL,
    name text NOT NULL
);


--
-- Name: halls_hall_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.halls ALTER COLUMN hall_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.halls_hall_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: sale_checks; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.sale_checks (
    xact xid8 DEFAULT pg_current_xact_id() NOT NULL,
    ticket_id integer NOT NULL,
    price numeric(10,2),
    sale_id integer
);


--
-- Name: sales; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.sales (
    sale_id integer NOT NULL,
    ticket_id integer NOT NULL,
    user_id integer NOT NULL,
    payment_method text NOT NULL,
    amount_paid numeric(10,2),
    sale_datetime timestamp without time zone DEFAULT now() NOT NULL,
    CONSTRAINT sales_amount_paid_check CHECK (((amount_paid >= (0)::numeric) AND (amount_paid < 'Infinity'::numeric))),
    CONSTRAINT sales_payment_method_check CHECK ((payment_method = ANY (ARRAY['карта'::text, 'наличные'::text, 'онлайн'::text])))
);


--
-- Name: sales_sale_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.sales ALTER COLUMN sale_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.sales_sale_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: schema_steps; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.schema_steps (
    step integer NOT NULL,
    name text NOT NULL,
    applied_at timestamp with time zone DEFAULT now() NOT NULL,
    applied_by text DEFAULT SESSION_USER NOT NULL
);


--
-- Name: seats; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.seats (
    seat_id integer NOT NULL,
    hall_id integer NOT NULL,
    row_number integer NOT NULL,
    seat_number integer NOT NULL,
    category text NOT NULL
);


--
-- Name: seats_seat_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.seats ALTER COLUMN seat_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.seats_seat_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: shows; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.shows (
    show_id integer NOT NULL,
    title text NOT NULL
);


--
-- Name: shows_show_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.shows ALTER COLUMN show_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.shows_show_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: tickets; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.tickets (
    ticket_id integer NOT NULL,
    show_id integer NOT NULL,
    seat_id integer NOT NULL,
    accounting_id integer NOT NULL,
    event_datetime timestamp without time zone NOT NULL,
    price numeric(10,2) NOT NULL,
    status text NOT NULL,
    CONSTRAINT tickets_price_check CHECK (((price >= (0)::numeric) AND (price < 'Infinity'::numeric))),
    CONSTRAINT tickets_status_check CHECK ((status = ANY (ARRAY['доступен'::text, 'бронь'::text, 'продан'::text, 'возврат'::text])))
);


--
-- Name: tickets_ticket_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.tickets ALTER COLUMN ticket_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.tickets_ticket_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: users; Type: TABLE; Schema: quillon_dz; Owner: -
--

CREATE TABLE quillon_dz.users (
    user_id integer NOT NULL,
    last_name text NOT NULL,
    name text NOT NULL,
    mid_name text,
    birthdate date,
    phone text,
    email text NOT NULL,
    password_hash text NOT NULL,
    role text NOT NULL,
    is_active boolean DEFAULT true,
    created_at timestamp without time zone DEFAULT now() NOT NULL,
    CONSTRAINT users_role_check CHECK ((role = ANY (ARRAY['admin'::text, 'cashier'::text, 'buyer'::text])))
);


--
-- Name: users_user_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: -
--

ALTER TABLE quillon_dz.users ALTER COLUMN user_id ADD GENERATED BY DEFAULT AS IDENTITY (
    SEQUENCE NAME quillon_dz.users_user_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: sales; Type: TABLE; Schema: quillon_dz_archive; Owner: -
--

CREATE TABLE quillon_dz_archive.sales (
    sale_id integer NOT NULL,
    ticket_id integer NOT NULL,
    user_id integer NOT NULL,
    payment_method text NOT NULL,
    amount_paid numeric(10,2),
    sale_datetime timestamp without time zone NOT NULL,
    CONSTRAINT sales_amount_paid_check CHECK (((amount_paid >= (0)::numeric) AND (amount_paid < 'Infinity'::numeric))),
    CONSTRAINT sales_payment_method_check CHECK ((payment_method = ANY (ARRAY['карта'::text, 'наличные'::text, 'онлайн'::text])))
);


--
-- Name: tickets; Type: TABLE; Schema: quillon_dz_archive; Owner: -
--

CREATE TABLE quillon_dz_archive.tickets (
    ticket_id integer NOT NULL,
    show_id integer NOT NULL,
    seat_id integer NOT NULL,
    accounting_id integer NOT NULL,
    event_datetime timestamp without time zone NOT NULL,
    price numeric(10,2) NOT NULL,
    status text NOT NULL,
    CONSTRAINT tickets_price_check CHECK (((price >= (0)::numeric) AND (price < 'Infinity'::numeric))),
    CONSTRAINT tickets_status_check CHECK ((status = ANY (ARRAY['доступен'::text, 'бронь'::text, 'продан'::text, 'возврат'::text])))
);


--
-- Data for Name: accounting; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.accounting (accounting_id, manager_name) FROM stdin;
\.


--
-- Data for Name: audit_log; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.audit_log (log_id, table_name, operation, changed_by, changed_at, row_key, old_row, new_row, client_addr) FROM stdin;
\.


--
-- Data for Name: halls; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.halls (hall_id, name) FROM stdin;
\.


--
-- Data for Name: sale_checks; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.sale_checks (xact, ticket_id, price, sale_id) FROM stdin;
\.


--
-- Data for Name: sales; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.sales (sale_id, ticket_id, user_id, payment_method, amount_paid, sale_datetime) FROM stdin;
\.


--
-- Data for Name: schema_steps; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.schema_steps (step, name, applied_at, applied_by) FROM stdin;
1	baseline	2027-01-02 04:54:23.876068+00	postgres
2	archive	2027-01-02 04:54:23.876068+00	postgres
\.


--
-- Data for Name: seats; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.seats (seat_id, hall_id, row_number, seat_number, category) FROM stdin;
\.


--
-- Data for Name: shows; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.shows (show_id, title) FROM stdin;
\.


--
-- Data for Name: tickets; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) FROM stdin;
\.


--
-- Data for Name: users; Type: TABLE DATA; Schema: quillon_dz; Owner: -
--

COPY quillon_dz.users (user_id, last_name, name, mid_name, birthdate, phone, email, password_hash, role, is_active, created_at) FROM stdin;
\.


--
-- Data for Name: sales; Type: TABLE DATA; Schema: quillon_dz_archive; Owner: -
--

COPY quillon_dz_archive.sales (sale_id, ticket_id, user_id, payment_method, amount_paid, sale_datetime) FROM stdin;
\.


--
-- Data for Name: tickets; Type: TABLE DATA; Schema: quillon_dz_archive; Owner: -
--

COPY quillon_dz_archive.tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status) FROM stdin;
\.


--
-- Name: accounting_accounting_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.accounting_accounting_id_seq', 1, false);


--
-- Name: audit_log_log_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.audit_log_log_id_seq', 1, false);


--
-- Name: halls_hall_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.halls_hall_id_seq', 1, false);


--
-- Name: sales_sale_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.sales_sale_id_seq', 1, false);


--
-- Name: seats_seat_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.seats_seat_id_seq', 1, false);


--
-- Name: shows_show_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.shows_show_id_seq', 1, false);


--
-- Name: tickets_ticket_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.tickets_ticket_id_seq', 1, false);


--
-- Name: users_user_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: -
--

SELECT pg_catalog.setval('quillon_dz.users_user_id_seq', 1, false);


--
-- Name: accounting accounting_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.accounting
    ADD CONSTRAINT accounting_pkey PRIMARY KEY (accounting_id);


--
-- Name: audit_log audit_log_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.audit_log
    ADD CONSTRAINT audit_log_pkey PRIMARY KEY (log_id);


--
-- Name: halls halls_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.halls
    ADD CONSTRAINT halls_pkey PRIMARY KEY (hall_id);


--
-- Name: sales sales_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.sales
    ADD CONSTRAINT sales_pkey PRIMARY KEY (sale_id);


--
-- Name: schema_steps schema_steps_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.schema_steps
    ADD CONSTRAINT schema_steps_pkey PRIMARY KEY (step);


--
-- Name: seats seats_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.seats
    ADD CONSTRAINT seats_pkey PRIMARY KEY (seat_id);


--
-- Name: shows shows_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.shows
    ADD CONSTRAINT shows_pkey PRIMARY KEY (show_id);


--
-- Name: tickets tickets_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_pkey PRIMARY KEY (ticket_id);


--
-- Name: tickets tickets_seat_id_event_datetime_key; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_seat_id_event_datetime_key UNIQUE (seat_id, event_datetime);


--
-- Name: users users_email_key; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.users
    ADD CONSTRAINT users_email_key UNIQUE (email);


--
-- Name: users users_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.users
    ADD CONSTRAINT users_pkey PRIMARY KEY (user_id);


--
-- Name: sales sales_pkey; Type: CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.sales
    ADD CONSTRAINT sales_pkey PRIMARY KEY (sale_id);


--
-- Name: tickets tickets_pkey; Type: CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_pkey PRIMARY KEY (ticket_id);


--
-- Name: tickets tickets_seat_id_event_datetime_key; Type: CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_seat_id_event_datetime_key UNIQUE (seat_id, event_datetime);


--
-- Name: audit_log_changed_at_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX audit_log_changed_at_idx ON quillon_dz.audit_log USING btree (changed_at);


--
-- Name: audit_log_table_name_row_key_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX audit_log_table_name_row_key_idx ON quillon_dz.audit_log USING btree (table_name, row_key);


--
-- Name: sale_checks_xact_ticket_id_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX sale_checks_xact_ticket_id_idx ON quillon_dz.sale_checks USING btree (xact, ticket_id);


--
-- Name: sales_sale_datetime_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX sales_sale_datetime_idx ON quillon_dz.sales USING btree (sale_datetime);


--
-- Name: sales_ticket_id_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX sales_ticket_id_idx ON quillon_dz.sales USING btree (ticket_id);


--
-- Name: tickets_event_datetime_ticket_id_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX tickets_event_datetime_ticket_id_idx ON quillon_dz.tickets USING btree (event_datetime DESC, ticket_id);


--
-- Name: tickets_show_id_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX tickets_show_id_idx ON quillon_dz.tickets USING btree (show_id);


--
-- Name: users_last_name_name_mid_name_idx; Type: INDEX; Schema: quillon_dz; Owner: -
--

CREATE INDEX users_last_name_name_mid_name_idx ON quillon_dz.users USING btree (last_name, name, mid_name);


--
-- Name: sales_ticket_id_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: -
--

CREATE INDEX sales_ticket_id_idx ON quillon_dz_archive.sales USING btree (ticket_id);


--
-- Name: sales_user_id_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: -
--

CREATE INDEX sales_user_id_idx ON quillon_dz_archive.sales USING btree (user_id);


--
-- Name: tickets_event_datetime_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: -
--

CREATE INDEX tickets_event_datetime_idx ON quillon_dz_archive.tickets USING btree (event_datetime);


--
-- Name: tickets_show_id_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: -
--

CREATE INDEX tickets_show_id_idx ON quillon_dz_archive.tickets USING btree (show_id);


--
-- Name: sale_checks sale_checks_at_commit; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE CONSTRAINT TRIGGER sale_checks_at_commit AFTER INSERT ON quillon_dz.sale_checks DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN ((new.sale_id IS NULL)) EXECUTE FUNCTION quillon_dz.check_sales_at_commit();


--
-- Name: sales sales_audit; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE TRIGGER sales_audit AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.sales FOR EACH ROW EXECUTE FUNCTION quillon_dz.write_audit_log('sale_id');


--
-- Name: sales sales_sale_guard; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE TRIGGER sales_sale_guard AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.sales FOR EACH ROW EXECUTE FUNCTION quillon_dz.guard_sale();


--
-- Name: tickets tickets_audit; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE TRIGGER tickets_audit AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.tickets FOR EACH ROW EXECUTE FUNCTION quillon_dz.write_audit_log('ticket_id');


--
-- Name: tickets tickets_insert_sale_guard; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE TRIGGER tickets_insert_sale_guard AFTER INSERT ON quillon_dz.tickets FOR EACH ROW WHEN ((new.status = 'продан'::text)) EXECUTE FUNCTION quillon_dz.guard_ticket_status();


--
-- Name: tickets tickets_update_sale_guard; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE TRIGGER tickets_update_sale_guard AFTER UPDATE OF price, status ON quillon_dz.tickets FOR EACH ROW WHEN (((new.price IS DISTINCT FROM old.price) OR (new.status IS DISTINCT FROM old.status))) EXECUTE FUNCTION quillon_dz.guard_ticket_status();


--
-- Name: users users_audit; Type: TRIGGER; Schema: quillon_dz; Owner: -
--

CREATE TRIGGER users_audit AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.users FOR EACH ROW EXECUTE FUNCTION quillon_dz.write_audit_log('user_id');


--
-- Name: sales sales_ticket_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.sales
    ADD CONSTRAINT sales_ticket_id_fkey FOREIGN KEY (ticket_id) REFERENCES quillon_dz.tickets(ticket_id);


--
-- Name: sales sales_user_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.sales
    ADD CONSTRAINT sales_user_id_fkey FOREIGN KEY (user_id) REFERENCES quillon_dz.users(user_id);


--
-- Name: seats seats_hall_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.seats
    ADD CONSTRAINT seats_hall_id_fkey FOREIGN KEY (hall_id) REFERENCES quillon_dz.halls(hall_id);


--
-- Name: tickets tickets_accounting_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_accounting_id_fkey FOREIGN KEY (accounting_id) REFERENCES quillon_dz.accounting(accounting_id);


--
-- Name: tickets tickets_seat_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_seat_id_fkey FOREIGN KEY (seat_id) REFERENCES quillon_dz.seats(seat_id);


--
-- Name: tickets tickets_show_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: -
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_show_id_fkey FOREIGN KEY (show_id) REFERENCES quillon_dz.shows(show_id);


--
-- Name: sales sales_ticket_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.sales
    ADD CONSTRAINT sales_ticket_id_fkey FOREIGN KEY (ticket_id) REFERENCES quillon_dz_archive.tickets(ticket_id);


--
-- Name: sales sales_user_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.sales
    ADD CONSTRAINT sales_user_id_fkey FOREIGN KEY (user_id) REFERENCES quillon_dz.users(user_id);


--
-- Name: tickets tickets_accounting_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_accounting_id_fkey FOREIGN KEY (accounting_id) REFERENCES quillon_dz.accounting(accounting_id);


--
-- Name: tickets tickets_seat_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_seat_id_fkey FOREIGN KEY (seat_id) REFERENCES quillon_dz.seats(seat_id);


--
-- Name: tickets tickets_show_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: -
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_show_id_fkey FOREIGN KEY (show_id) REFERENCES quillon_dz.shows(show_id);


--
-- Name: SCHEMA quillon_dz; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA quillon_dz TO ticket_office;
GRANT USAGE ON SCHEMA quillon_dz TO ticket_cashier;
GRANT USAGE ON SCHEMA quillon_dz TO ticket_admin;


--
-- Name: FUNCTION check_sales_at_commit(); Type: ACL; Schema: quillon_dz; Owner: -
--

REVOKE ALL ON FUNCTION quillon_dz.check_sales_at_commit() FROM PUBLIC;


--
-- Name: FUNCTION guard_sale(); Type: ACL; Schema: quillon_dz; Owner: -
--

REVOKE ALL ON FUNCTION quillon_dz.guard_sale() FROM PUBLIC;


--
-- Name: FUNCTION guard_ticket_status(); Type: ACL; Schema: quillon_dz; Owner: -
--

REVOKE ALL ON FUNCTION quillon_dz.guard_ticket_status() FROM PUBLIC;


--
-- Name: FUNCTION trusted_session(); Type: ACL; Schema: quillon_dz; Owner: -
--

REVOKE ALL ON FUNCTION quillon_dz.trusted_session() FROM PUBLIC;


--
-- Name: FUNCTION write_audit_log(); Type: ACL; Schema: quillon_dz; Owner: -
--

REVOKE ALL ON FUNCTION quillon_dz.write_audit_log() FROM PUBLIC;


--
-- Name: TABLE accounting; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.accounting TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.accounting TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.accounting TO ticket_admin;


--
-- Name: TABLE audit_log; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.audit_log TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.audit_log TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.audit_log TO ticket_admin;


--
-- Name: TABLE halls; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.halls TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.halls TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.halls TO ticket_admin;


--
-- Name: TABLE sales; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.sales TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.ticket_id; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(ticket_id) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(ticket_id) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(ticket_id) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.user_id; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(user_id) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(user_id) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(user_id) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.payment_method; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(payment_method) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(payment_method) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(payment_method) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.amount_paid; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(amount_paid) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(amount_paid) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(amount_paid) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: TABLE seats; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.seats TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.seats TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.seats TO ticket_admin;


--
-- Name: TABLE shows; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.shows TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.shows TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.shows TO ticket_admin;


--
-- Name: TABLE tickets; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT,DELETE ON TABLE quillon_dz.tickets TO ticket_office;
GRANT SELECT,DELETE ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT SELECT,DELETE ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.show_id; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(show_id),UPDATE(show_id) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(show_id),UPDATE(show_id) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(show_id),UPDATE(show_id) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.seat_id; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(seat_id),UPDATE(seat_id) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(seat_id),UPDATE(seat_id) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(seat_id),UPDATE(seat_id) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.accounting_id; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(accounting_id) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(accounting_id) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(accounting_id) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.event_datetime; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(event_datetime),UPDATE(event_datetime) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(event_datetime),UPDATE(event_datetime) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(event_datetime),UPDATE(event_datetime) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.price; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(price),UPDATE(price) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(price),UPDATE(price) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(price),UPDATE(price) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.status; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT INSERT(status),UPDATE(status) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(status),UPDATE(status) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(status),UPDATE(status) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: TABLE users; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.user_id; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(user_id) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(user_id) ON TABLE quillon_dz.users TO ticket_admin;


--
-- Name: COLUMN users.last_name; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(last_name) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(last_name),INSERT(last_name) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(last_name) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.name; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(name) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(name),INSERT(name) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(name) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.mid_name; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(mid_name) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(mid_name),INSERT(mid_name) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(mid_name) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.birthdate; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(birthdate) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(birthdate),INSERT(birthdate) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(birthdate) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.phone; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(phone) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(phone),INSERT(phone) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(phone) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.email; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(email) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(email),INSERT(email) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(email) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.password_hash; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(password_hash) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(password_hash),INSERT(password_hash) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(password_hash) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.role; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(role) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(role),INSERT(role) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(role) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.is_active; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(is_active) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(is_active),UPDATE(is_active) ON TABLE quillon_dz.users TO ticket_admin;
GRANT UPDATE(is_active) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.created_at; Type: ACL; Schema: quillon_dz; Owner: -
--

GRANT SELECT(created_at) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(created_at) ON TABLE quillon_dz.users TO ticket_admin;


--
-- PostgreSQL database dump complete
--


