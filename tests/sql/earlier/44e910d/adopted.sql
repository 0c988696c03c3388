-- Release 1.1.0 (44e910d): the theatre's own database (tests/sql/upgrade/theatre_own.sql) in
-- a database owned by theatre_owner, adopted by that release's upgrade.sql with psql -v
-- move_tables=1 -v replace_audit=1, dumped as plain SQL with its owners (the roles
-- theatre_owner and office_clerk must exist), less the dump's \restrict lines.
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
-- Name: quillon_dz; Type: SCHEMA; Schema: -; Owner: theatre_owner
--

CREATE SCHEMA quillon_dz;


ALTER SCHEMA quillon_dz OWNER TO theatre_owner;

--
-- Name: quillon_dz_archive; Type: SCHEMA; Schema: -; Owner: postgres
--

CREATE SCHEMA quillon_dz_archive;


ALTER SCHEMA quillon_dz_archive OWNER TO postgres;

--
-- Name: log_change(); Type: FUNCTION; Schema: public; Owner: theatre_owner
--

CREATE FUNCTION public.log_change() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    AS $$
BEGIN
    INSERT INTO audit_log (table_name, operation, row_data)
    VALUES (TG_TABLE_NAME, TG_OP, row_to_json(CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END));
    RETURN NULL;
END
$$;


ALTER FUNCTION public.log_change() OWNER TO theatre_owner;

--
-- Name: mark_unprinted(); Type: FUNCTION; Schema: public; Owner: theatre_owner
--

CREATE FUNCTION public.mark_unprinted() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
BEGIN
    NEW.printed := false;
    RETURN NEW;
END
$$;


ALTER FUNCTION public.mark_unprinted() OWNER TO theatre_owner;

--
-- Name: office_today(); Type: FUNCTION; Schema: public; Owner: theatre_owner
--

CREATE FUNCTION public.office_today() RETURNS date
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO 'pg_catalog'
    AS $$SELECT current_date$$;


ALTER FUNCTION public.office_today() OWNER TO theatre_owner;

--
-- Name: check_sales_at_commit(); Type: FUNCTION; Schema: quillon_dz; Owner: postgres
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


ALTER FUNCTION quillon_dz.check_sales_at_commit() OWNER TO postgres;

--
-- Name: guard_sale(); Type: FUNCTION; Schema: quillon_dz; Owner: postgres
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


ALTER FUNCTION quillon_dz.guard_sale() OWNER TO postgres;

--
-- Name: guard_ticket_status(); Type: FUNCTION; Schema: quillon_dz; Owner: postgres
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


ALTER FUNCTION quillon_dz.guard_ticket_status() OWNER TO postgres;

--
-- Name: trusted_session(); Type: FUNCTION; Schema: quillon_dz; Owner: postgres
--

CREATE FUNCTION quillon_dz.trusted_session() RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO 'quillon_dz', 'pg_temp'
    AS $$
    SELECT pg_has_role(session_user, nspowner, 'MEMBER') FROM pg_namespace WHERE nspname = 'quillon_dz'
$$;


ALTER FUNCTION quillon_dz.trusted_session() OWNER TO postgres;

--
-- Name: write_audit_log(); Type: FUNCTION; Schema: quillon_dz; Owner: postgres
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


ALTER FUNCTION quillon_dz.write_audit_log() OWNER TO postgres;

SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: suppliers; Type: TABLE; Schema: public; Owner: theatre_owner
--

CREATE TABLE public.suppliers (
    supplier_id integer NOT NULL,
    name text NOT NULL
);


ALTER TABLE public.suppliers OWNER TO theatre_owner;

--
-- Name: suppliers_supplier_id_seq; Type: SEQUENCE; Schema: public; Owner: theatre_owner
--

CREATE SEQUENCE public.suppliers_supplier_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE public.suppliers_supplier_id_seq OWNER TO theatre_owner;

--
-- Name: suppliers_supplier_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: theatre_owner
--

ALTER SEQUENCE public.suppliers_supplier_id_seq OWNED BY public.suppliers.supplier_id;


--
-- Name: accounting; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.accounting (
    accounting_id integer NOT NULL,
    manager_name text NOT NULL,
    note text
);


ALTER TABLE quillon_dz.accounting OWNER TO theatre_owner;

--
-- Name: accounting_accounting_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.accounting_accounting_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.accounting_accounting_id_seq OWNER TO theatre_owner;

--
-- Name: accounting_accounting_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.accounting_accounting_id_seq OWNED BY quillon_dz.accounting.accounting_id;


--
-- Name: audit_log; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.audit_log (
    log_id integer NOT NULL,
    table_name character varying(50) NOT NULL,
    operation character varying(10) NOT NULL,
    changed_by character varying(100) DEFAULT CURRENT_USER NOT NULL,
    changed_at timestamp without time zone DEFAULT now() NOT NULL,
    row_data json,
    row_key integer,
    old_row jsonb,
    new_row jsonb,
    client_addr inet DEFAULT inet_client_addr()
);


ALTER TABLE quillon_dz.audit_log OWNER TO theatre_owner;

--
-- Name: audit_log_log_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.audit_log_log_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.audit_log_log_id_seq OWNER TO theatre_owner;

--
-- Name: audit_log_log_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.audit_log_log_id_seq OWNED BY quillon_dz.audit_log.log_id;


--
-- Name: halls; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.halls (
    hall_id integer NOT NULL,
    name character varying(100) NOT NULL
);


ALTER TABLE quillon_dz.halls OWNER TO theatre_owner;

--
-- Name: halls_hall_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.halls_hall_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.halls_hall_id_seq OWNER TO theatre_owner;

--
-- Name: halls_hall_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.halls_hall_id_seq OWNED BY quillon_dz.halls.hall_id;


--
-- Name: sale_checks; Type: TABLE; Schema: quillon_dz; Owner: postgres
--

CREATE TABLE quillon_dz.sale_checks (
    xact xid8 DEFAULT pg_current_xact_id() NOT NULL,
    ticket_id integer NOT NULL,
    price numeric(10,2),
    sale_id integer
);


ALTER TABLE quillon_dz.sale_checks OWNER TO postgres;

--
-- Name: sales; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.sales (
    sale_id integer NOT NULL,
    ticket_id integer NOT NULL,
    user_id integer NOT NULL,
    payment_method character varying(20) NOT NULL,
    amount_paid numeric(12,2),
    sale_datetime timestamp without time zone DEFAULT now() NOT NULL,
    CONSTRAINT sales_amount_paid_check CHECK (((amount_paid >= (0)::numeric) AND (amount_paid < 'Infinity'::numeric))),
    CONSTRAINT sales_payment_method_check CHECK (((payment_method)::text = ANY (ARRAY[('карта'::character varying)::text, ('наличные'::character varying)::text, ('онлайн'::character varying)::text])))
);


ALTER TABLE quillon_dz.sales OWNER TO theatre_owner;

--
-- Name: sales_sale_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.sales_sale_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.sales_sale_id_seq OWNER TO theatre_owner;

--
-- Name: sales_sale_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.sales_sale_id_seq OWNED BY quillon_dz.sales.sale_id;


--
-- Name: schema_steps; Type: TABLE; Schema: quillon_dz; Owner: postgres
--

CREATE TABLE quillon_dz.schema_steps (
    step integer NOT NULL,
    name text NOT NULL,
    applied_at timestamp with time zone DEFAULT now() NOT NULL,
    applied_by text DEFAULT SESSION_USER NOT NULL
);


ALTER TABLE quillon_dz.schema_steps OWNER TO postgres;

--
-- Name: seats; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.seats (
    seat_id integer NOT NULL,
    hall_id integer NOT NULL,
    row_number integer NOT NULL,
    seat_number integer NOT NULL,
    category character varying(50) NOT NULL
);


ALTER TABLE quillon_dz.seats OWNER TO theatre_owner;

--
-- Name: seats_seat_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.seats_seat_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.seats_seat_id_seq OWNER TO theatre_owner;

--
-- Name: seats_seat_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.seats_seat_id_seq OWNED BY quillon_dz.seats.seat_id;


--
-- Name: shows; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.shows (
    show_id integer NOT NULL,
    title character varying(200) NOT NULL,
    age_limit integer
);


ALTER TABLE quillon_dz.shows OWNER TO theatre_owner;

--
-- Name: shows_show_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.shows_show_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.shows_show_id_seq OWNER TO theatre_owner;

--
-- Name: shows_show_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.shows_show_id_seq OWNED BY quillon_dz.shows.show_id;


--
-- Name: tickets; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.tickets (
    ticket_id integer NOT NULL,
    show_id integer,
    seat_id integer NOT NULL,
    accounting_id integer NOT NULL,
    event_datetime timestamp without time zone NOT NULL,
    price numeric(12,2) NOT NULL,
    status character varying(20) DEFAULT 'доступен'::character varying NOT NULL,
    printed boolean DEFAULT false
);


ALTER TABLE quillon_dz.tickets OWNER TO theatre_owner;

--
-- Name: tickets_ticket_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.tickets_ticket_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.tickets_ticket_id_seq OWNER TO theatre_owner;

--
-- Name: tickets_ticket_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.tickets_ticket_id_seq OWNED BY quillon_dz.tickets.ticket_id;


--
-- Name: users; Type: TABLE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TABLE quillon_dz.users (
    user_id integer NOT NULL,
    last_name character varying(100) NOT NULL,
    name character varying(100) NOT NULL,
    mid_name character varying(100),
    birthdate date,
    phone character varying(30),
    email character varying(200) NOT NULL,
    password_hash character varying(200) NOT NULL,
    role character varying(20) NOT NULL,
    is_active boolean DEFAULT true,
    created_at timestamp without time zone DEFAULT now() NOT NULL,
    passport text,
    CONSTRAINT users_role_check CHECK (((role)::text = ANY (ARRAY[('admin'::character varying)::text, ('cashier'::character varying)::text, ('buyer'::character varying)::text])))
);


ALTER TABLE quillon_dz.users OWNER TO theatre_owner;

--
-- Name: users_user_id_seq; Type: SEQUENCE; Schema: quillon_dz; Owner: theatre_owner
--

CREATE SEQUENCE quillon_dz.users_user_id_seq
    AS integer
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


ALTER TABLE quillon_dz.users_user_id_seq OWNER TO theatre_owner;

--
-- Name: users_user_id_seq; Type: SEQUENCE OWNED BY; Schema: quillon_dz; Owner: theatre_owner
--

ALTER SEQUENCE quillon_dz.users_user_id_seq OWNED BY quillon_dz.users.user_id;


--
-- Name: sales; Type: TABLE; Schema: quillon_dz_archive; Owner: postgres
--

CREATE TABLE quillon_dz_archive.sales (
    sale_id integer NOT NULL,
    ticket_id integer NOT NULL,
    user_id integer NOT NULL,
    payment_method character varying(20) NOT NULL,
    amount_paid numeric(12,2),
    sale_datetime timestamp without time zone NOT NULL,
    CONSTRAINT sales_amount_paid_check CHECK (((amount_paid >= (0)::numeric) AND (amount_paid < 'Infinity'::numeric))),
    CONSTRAINT sales_payment_method_check CHECK (((payment_method)::text = ANY (ARRAY[('карта'::character varying)::text, ('наличные'::character varying)::text, ('онлайн'::character varying)::text])))
);


ALTER TABLE quillon_dz_archive.sales OWNER TO postgres;

--
-- Name: tickets; Type: TABLE; Schema: quillon_dz_archive; Owner: postgres
--

CREATE TABLE quillon_dz_archive.tickets (
    ticket_id integer NOT NULL,
    show_id integer,
    seat_id integer NOT NULL,
    accounting_id integer NOT NULL,
    event_datetime timestamp without time zone NOT NULL,
    price numeric(12,2) NOT NULL,
    status character varying(20) NOT NULL,
    printed boolean,
    CONSTRAINT tickets_price_check CHECK (((price >= (0)::numeric) AND (price < 'Infinity'::numeric))),
    CONSTRAINT tickets_show_id_not_null CHECK ((show_id IS NOT NULL)),
    CONSTRAINT tickets_status_check CHECK (((status)::text = ANY (ARRAY[('доступен'::character varying)::text, ('бронь'::character varying)::text, ('продан'::character varying)::text, ('возврат'::character varying)::text])))
);


ALTER TABLE quillon_dz_archive.tickets OWNER TO postgres;

--
-- Name: suppliers supplier_id; Type: DEFAULT; Schema: public; Owner: theatre_owner
--

ALTER TABLE ONLY public.suppliers ALTER COLUMN supplier_id SET DEFAULT nextval('public.suppliers_supplier_id_seq'::regclass);


--
-- Name: accounting accounting_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.accounting ALTER COLUMN accounting_id SET DEFAULT nextval('quillon_dz.accounting_accounting_id_seq'::regclass);


--
-- Name: audit_log log_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.audit_log ALTER COLUMN log_id SET DEFAULT nextval('quillon_dz.audit_log_log_id_seq'::regclass);


--
-- Name: halls hall_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.halls ALTER COLUMN hall_id SET DEFAULT nextval('quillon_dz.halls_hall_id_seq'::regclass);


--
-- Name: sales sale_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.sales ALTER COLUMN sale_id SET DEFAULT nextval('quillon_dz.sales_sale_id_seq'::regclass);


--
-- Name: seats seat_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.seats ALTER COLUMN seat_id SET DEFAULT nextval('quillon_dz.seats_seat_id_seq'::regclass);


--
-- Name: shows show_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.shows ALTER COLUMN show_id SET DEFAULT nextval('quillon_dz.shows_show_id_seq'::regclass);


--
-- Name: tickets ticket_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.tickets ALTER COLUMN ticket_id SET DEFAULT nextval('quillon_dz.tickets_ticket_id_seq'::regclass);


--
-- Name: users user_id; Type: DEFAULT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.users ALTER COLUMN user_id SET DEFAULT nextval('quillon_dz.users_user_id_seq'::regclass);


--
-- Data for Name: suppliers; Type: TABLE DATA; Schema: public; Owner: theatre_owner
--

COPY public.suppliers (supplier_id, name) FROM stdin;
\.


--
-- Data for Name: accounting; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.accounting (accounting_id, manager_name, note) FROM stdin;
1	Иванова А. П.	\N
\.


--
-- Data for Name: audit_log; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.audit_log (log_id, table_name, operation, changed_by, changed_at, row_data, row_key, old_row, new_row, client_addr) FROM stdin;
1	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":1,"show_id":1,"seat_id":1,"accounting_id":1,"event_datetime":"2026-12-20T19:00:00","price":1500.00,"status":"доступен","printed":false}	\N	\N	\N	\N
2	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":2,"show_id":1,"seat_id":2,"accounting_id":1,"event_datetime":"2026-12-20T19:00:00","price":1500.00,"status":"продан","printed":false}	\N	\N	\N	\N
3	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":3,"show_id":1,"seat_id":2,"accounting_id":1,"event_datetime":"2026-12-20T19:00:00","price":1500.00,"status":"бронь","printed":false}	\N	\N	\N	\N
4	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":4,"show_id":2,"seat_id":3,"accounting_id":1,"event_datetime":"2026-12-21T19:00:00","price":-100.00,"status":"доступен","printed":false}	\N	\N	\N	\N
5	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":5,"show_id":null,"seat_id":4,"accounting_id":1,"event_datetime":"2026-12-22T19:00:00","price":800.00,"status":"доступен","printed":false}	\N	\N	\N	\N
6	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":6,"show_id":2,"seat_id":5,"accounting_id":1,"event_datetime":"2026-12-21T19:00:00","price":900.00,"status":"отложен","printed":false}	\N	\N	\N	\N
7	tickets	INSERT	theatre_owner	2027-01-02 04:56:57.905172	{"ticket_id":7,"show_id":2,"seat_id":6,"accounting_id":1,"event_datetime":"2026-12-21T19:00:00","price":1200.00,"status":"доступен","printed":false}	\N	\N	\N	\N
8	users	INSERT	theatre_owner	2027-01-02 04:56:57.906192	{"user_id":1,"last_name":"Петрова","name":"Мария","mid_name":null,"birthdate":null,"phone":null,"email":"petrova@theatre.test","password_hash":"secret1","role":"admin","is_active":true,"created_at":"2027-01-02T04:56:57.906192"}	\N	\N	\N	\N
9	users	INSERT	theatre_owner	2027-01-02 04:56:57.906192	{"user_id":2,"last_name":"Сидоров","name":"Олег","mid_name":null,"birthdate":null,"phone":null,"email":"sidorov@theatre.test","password_hash":"secret2","role":"cashier","is_active":true,"created_at":"2027-01-02T04:56:57.906192"}	\N	\N	\N	\N
10	users	INSERT	theatre_owner	2027-01-02 04:56:57.906192	{"user_id":3,"last_name":"Кузнецов","name":"Пётр","mid_name":null,"birthdate":null,"phone":null,"email":"kuznetsov@theatre.test","password_hash":"secret3","role":"buyer","is_active":true,"created_at":"2027-01-02T04:56:57.906192"}	\N	\N	\N	\N
11	sales	INSERT	theatre_owner	2027-01-02 04:56:57.906834	{"sale_id":1,"ticket_id":2,"user_id":3,"payment_method":"карта","amount_paid":1500.00,"sale_datetime":"2027-01-02T04:56:57.906834"}	\N	\N	\N	\N
12	users	UPDATE	theatre_owner	2027-01-02 04:56:57.907643	{"user_id":3,"last_name":"Кузнецов","name":"Пётр","mid_name":null,"birthdate":null,"phone":"+7 900 000-00-00","email":"kuznetsov@theatre.test","password_hash":"secret3","role":"buyer","is_active":true,"created_at":"2027-01-02T04:56:57.906192"}	\N	\N	\N	\N
13	users	UPDATE	theatre_owner	2027-01-02 04:56:57.910817	{"user_id":1,"last_name":"Петрова","name":"Мария","mid_name":null,"birthdate":null,"phone":null,"email":"petrova@theatre.test","password_hash":"secret1","role":"admin","is_active":true,"created_at":"2027-01-02T04:56:57.906192","passport":"4510 123456"}	\N	\N	\N	\N
\.


--
-- Data for Name: halls; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.halls (hall_id, name) FROM stdin;
1	Большой зал
\.


--
-- Data for Name: sale_checks; Type: TABLE DATA; Schema: quillon_dz; Owner: postgres
--

COPY quillon_dz.sale_checks (xact, ticket_id, price, sale_id) FROM stdin;
\.


--
-- Data for Name: sales; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.sales (sale_id, ticket_id, user_id, payment_method, amount_paid, sale_datetime) FROM stdin;
1	2	3	карта	1500.00	2027-01-02 04:56:57.906834
\.


--
-- Data for Name: schema_steps; Type: TABLE DATA; Schema: quillon_dz; Owner: postgres
--

COPY quillon_dz.schema_steps (step, name, applied_at, applied_by) FROM stdin;
1	baseline	2027-01-02 04:56:57.943473+00	postgres
2	archive	2027-01-02 04:56:57.943473+00	postgres
\.


--
-- Data for Name: seats; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.seats (seat_id, hall_id, row_number, seat_number, category) FROM stdin;
1	1	1	1	партер
2	1	1	2	партер
3	1	1	3	партер
4	1	1	4	партер
5	1	1	5	партер
6	1	2	1	партер
7	1	2	2	партер
8	1	2	3	партер
9	1	2	4	партер
10	1	2	5	партер
\.


--
-- Data for Name: shows; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.shows (show_id, title, age_limit) FROM stdin;
1	Чайка	\N
2	Вишнёвый сад	\N
\.


--
-- Data for Name: tickets; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status, printed) FROM stdin;
1	1	1	1	2026-12-20 19:00:00	1500.00	доступен	f
2	1	2	1	2026-12-20 19:00:00	1500.00	продан	f
3	1	2	1	2026-12-20 19:00:00	1500.00	бронь	f
4	2	3	1	2026-12-21 19:00:00	-100.00	доступен	f
5	\N	4	1	2026-12-22 19:00:00	800.00	доступен	f
6	2	5	1	2026-12-21 19:00:00	900.00	отложен	f
7	2	6	1	2026-12-21 19:00:00	1200.00	доступен	f
\.


--
-- Data for Name: users; Type: TABLE DATA; Schema: quillon_dz; Owner: theatre_owner
--

COPY quillon_dz.users (user_id, last_name, name, mid_name, birthdate, phone, email, password_hash, role, is_active, created_at, passport) FROM stdin;
2	Сидоров	Олег	\N	\N	\N	sidorov@theatre.test	secret2	cashier	t	2027-01-02 04:56:57.906192	\N
3	Кузнецов	Пётр	\N	\N	+7 900 000-00-00	kuznetsov@theatre.test	secret3	buyer	t	2027-01-02 04:56:57.906192	\N
1	Петрова	Мария	\N	\N	\N	petrova@theatre.test	secret1	admin	t	2027-01-02 04:56:57.906192	4510 123456
\.


--
-- Data for Name: sales; Type: TABLE DATA; Schema: quillon_dz_archive; Owner: postgres
--

COPY quillon_dz_archive.sales (sale_id, ticket_id, user_id, payment_method, amount_paid, sale_datetime) FROM stdin;
\.


--
-- Data for Name: tickets; Type: TABLE DATA; Schema: quillon_dz_archive; Owner: postgres
--

COPY quillon_dz_archive.tickets (ticket_id, show_id, seat_id, accounting_id, event_datetime, price, status, printed) FROM stdin;
\.


--
-- Name: suppliers_supplier_id_seq; Type: SEQUENCE SET; Schema: public; Owner: theatre_owner
--

SELECT pg_catalog.setval('public.suppliers_supplier_id_seq', 1, false);


--
-- Name: accounting_accounting_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.accounting_accounting_id_seq', 1, true);


--
-- Name: audit_log_log_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.audit_log_log_id_seq', 13, true);


--
-- Name: halls_hall_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.halls_hall_id_seq', 1, true);


--
-- Name: sales_sale_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.sales_sale_id_seq', 1, true);


--
-- Name: seats_seat_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.seats_seat_id_seq', 10, true);


--
-- Name: shows_show_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.shows_show_id_seq', 2, true);


--
-- Name: tickets_ticket_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.tickets_ticket_id_seq', 7, true);


--
-- Name: users_user_id_seq; Type: SEQUENCE SET; Schema: quillon_dz; Owner: theatre_owner
--

SELECT pg_catalog.setval('quillon_dz.users_user_id_seq', 3, true);


--
-- Name: suppliers suppliers_pkey; Type: CONSTRAINT; Schema: public; Owner: theatre_owner
--

ALTER TABLE ONLY public.suppliers
    ADD CONSTRAINT suppliers_pkey PRIMARY KEY (supplier_id);


--
-- Name: accounting accounting_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.accounting
    ADD CONSTRAINT accounting_pkey PRIMARY KEY (accounting_id);


--
-- Name: audit_log audit_log_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.audit_log
    ADD CONSTRAINT audit_log_pkey PRIMARY KEY (log_id);


--
-- Name: halls halls_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.halls
    ADD CONSTRAINT halls_pkey PRIMARY KEY (hall_id);


--
-- Name: sales sales_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.sales
    ADD CONSTRAINT sales_pkey PRIMARY KEY (sale_id);


--
-- Name: schema_steps schema_steps_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: postgres
--

ALTER TABLE ONLY quillon_dz.schema_steps
    ADD CONSTRAINT schema_steps_pkey PRIMARY KEY (step);


--
-- Name: seats seats_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.seats
    ADD CONSTRAINT seats_pkey PRIMARY KEY (seat_id);


--
-- Name: shows shows_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.shows
    ADD CONSTRAINT shows_pkey PRIMARY KEY (show_id);


--
-- Name: tickets tickets_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_pkey PRIMARY KEY (ticket_id);


--
-- Name: tickets tickets_price_check; Type: CHECK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE quillon_dz.tickets
    ADD CONSTRAINT tickets_price_check CHECK (((price >= (0)::numeric) AND (price < 'Infinity'::numeric))) NOT VALID;


--
-- Name: tickets tickets_show_id_not_null; Type: CHECK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE quillon_dz.tickets
    ADD CONSTRAINT tickets_show_id_not_null CHECK ((show_id IS NOT NULL)) NOT VALID;


--
-- Name: tickets tickets_status_check; Type: CHECK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE quillon_dz.tickets
    ADD CONSTRAINT tickets_status_check CHECK (((status)::text = ANY (ARRAY[('доступен'::character varying)::text, ('бронь'::character varying)::text, ('продан'::character varying)::text, ('возврат'::character varying)::text]))) NOT VALID;


--
-- Name: users users_email_key; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.users
    ADD CONSTRAINT users_email_key UNIQUE (email);


--
-- Name: users users_pkey; Type: CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.users
    ADD CONSTRAINT users_pkey PRIMARY KEY (user_id);


--
-- Name: sales sales_pkey; Type: CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.sales
    ADD CONSTRAINT sales_pkey PRIMARY KEY (sale_id);


--
-- Name: tickets tickets_pkey; Type: CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_pkey PRIMARY KEY (ticket_id);


--
-- Name: tickets tickets_seat_id_event_datetime_key; Type: CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_seat_id_event_datetime_key UNIQUE (seat_id, event_datetime);


--
-- Name: audit_log_changed_at_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX audit_log_changed_at_idx ON quillon_dz.audit_log USING btree (changed_at);


--
-- Name: audit_log_table_name_row_key_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX audit_log_table_name_row_key_idx ON quillon_dz.audit_log USING btree (table_name, row_key);


--
-- Name: sale_checks_xact_ticket_id_idx; Type: INDEX; Schema: quillon_dz; Owner: postgres
--

CREATE INDEX sale_checks_xact_ticket_id_idx ON quillon_dz.sale_checks USING btree (xact, ticket_id);


--
-- Name: sales_sale_datetime_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX sales_sale_datetime_idx ON quillon_dz.sales USING btree (sale_datetime);


--
-- Name: sales_ticket_id_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX sales_ticket_id_idx ON quillon_dz.sales USING btree (ticket_id);


--
-- Name: tickets_by_date; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX tickets_by_date ON quillon_dz.tickets USING btree (event_datetime);


--
-- Name: tickets_event_datetime_ticket_id_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX tickets_event_datetime_ticket_id_idx ON quillon_dz.tickets USING btree (event_datetime DESC, ticket_id);


--
-- Name: tickets_show_id_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX tickets_show_id_idx ON quillon_dz.tickets USING btree (show_id);


--
-- Name: users_last_name_name_mid_name_idx; Type: INDEX; Schema: quillon_dz; Owner: theatre_owner
--

CREATE INDEX users_last_name_name_mid_name_idx ON quillon_dz.users USING btree (last_name, name, mid_name);


--
-- Name: sales_ticket_id_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: postgres
--

CREATE INDEX sales_ticket_id_idx ON quillon_dz_archive.sales USING btree (ticket_id);


--
-- Name: sales_user_id_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: postgres
--

CREATE INDEX sales_user_id_idx ON quillon_dz_archive.sales USING btree (user_id);


--
-- Name: tickets_event_datetime_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: postgres
--

CREATE INDEX tickets_event_datetime_idx ON quillon_dz_archive.tickets USING btree (event_datetime);


--
-- Name: tickets_show_id_idx; Type: INDEX; Schema: quillon_dz_archive; Owner: postgres
--

CREATE INDEX tickets_show_id_idx ON quillon_dz_archive.tickets USING btree (show_id);


--
-- Name: sale_checks sale_checks_at_commit; Type: TRIGGER; Schema: quillon_dz; Owner: postgres
--

CREATE CONSTRAINT TRIGGER sale_checks_at_commit AFTER INSERT ON quillon_dz.sale_checks DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN ((new.sale_id IS NULL)) EXECUTE FUNCTION quillon_dz.check_sales_at_commit();


--
-- Name: sales sales_audit; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER sales_audit AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.sales FOR EACH ROW EXECUTE FUNCTION quillon_dz.write_audit_log('sale_id');


--
-- Name: sales sales_sale_guard; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER sales_sale_guard AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.sales FOR EACH ROW EXECUTE FUNCTION quillon_dz.guard_sale();


--
-- Name: tickets tickets_audit; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER tickets_audit AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.tickets FOR EACH ROW EXECUTE FUNCTION quillon_dz.write_audit_log('ticket_id');


--
-- Name: tickets tickets_insert_sale_guard; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER tickets_insert_sale_guard AFTER INSERT ON quillon_dz.tickets FOR EACH ROW WHEN (((new.status)::text = 'продан'::text)) EXECUTE FUNCTION quillon_dz.guard_ticket_status();


--
-- Name: tickets tickets_unprinted; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER tickets_unprinted BEFORE UPDATE OF price ON quillon_dz.tickets FOR EACH ROW EXECUTE FUNCTION public.mark_unprinted();


--
-- Name: tickets tickets_update_sale_guard; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER tickets_update_sale_guard AFTER UPDATE OF price, status ON quillon_dz.tickets FOR EACH ROW WHEN (((new.price IS DISTINCT FROM old.price) OR ((new.status)::text IS DISTINCT FROM (old.status)::text))) EXECUTE FUNCTION quillon_dz.guard_ticket_status();


--
-- Name: users users_audit; Type: TRIGGER; Schema: quillon_dz; Owner: theatre_owner
--

CREATE TRIGGER users_audit AFTER INSERT OR DELETE OR UPDATE ON quillon_dz.users FOR EACH ROW EXECUTE FUNCTION quillon_dz.write_audit_log('user_id');


--
-- Name: sales sales_ticket_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.sales
    ADD CONSTRAINT sales_ticket_id_fkey FOREIGN KEY (ticket_id) REFERENCES quillon_dz.tickets(ticket_id);


--
-- Name: sales sales_user_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.sales
    ADD CONSTRAINT sales_user_id_fkey FOREIGN KEY (user_id) REFERENCES quillon_dz.users(user_id);


--
-- Name: seats seats_hall_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.seats
    ADD CONSTRAINT seats_hall_id_fkey FOREIGN KEY (hall_id) REFERENCES quillon_dz.halls(hall_id);


--
-- Name: tickets tickets_accounting_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_accounting_id_fkey FOREIGN KEY (accounting_id) REFERENCES quillon_dz.accounting(accounting_id);


--
-- Name: tickets tickets_seat_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_seat_id_fkey FOREIGN KEY (seat_id) REFERENCES quillon_dz.seats(seat_id);


--
-- Name: tickets tickets_show_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz; Owner: theatre_owner
--

ALTER TABLE ONLY quillon_dz.tickets
    ADD CONSTRAINT tickets_show_id_fkey FOREIGN KEY (show_id) REFERENCES quillon_dz.shows(show_id);


--
-- Name: sales sales_ticket_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.sales
    ADD CONSTRAINT sales_ticket_id_fkey FOREIGN KEY (ticket_id) REFERENCES quillon_dz_archive.tickets(ticket_id);


--
-- Name: sales sales_user_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.sales
    ADD CONSTRAINT sales_user_id_fkey FOREIGN KEY (user_id) REFERENCES quillon_dz.users(user_id);


--
-- Name: tickets tickets_accounting_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_accounting_id_fkey FOREIGN KEY (accounting_id) REFERENCES quillon_dz.accounting(accounting_id);


--
-- Name: tickets tickets_seat_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_seat_id_fkey FOREIGN KEY (seat_id) REFERENCES quillon_dz.seats(seat_id);


--
-- Name: tickets tickets_show_id_fkey; Type: FK CONSTRAINT; Schema: quillon_dz_archive; Owner: postgres
--

ALTER TABLE ONLY quillon_dz_archive.tickets
    ADD CONSTRAINT tickets_show_id_fkey FOREIGN KEY (show_id) REFERENCES quillon_dz.shows(show_id);


--
-- Name: SCHEMA quillon_dz; Type: ACL; Schema: -; Owner: theatre_owner
--

GRANT ALL ON SCHEMA quillon_dz TO office_clerk;
GRANT USAGE ON SCHEMA quillon_dz TO ticket_office;
GRANT USAGE ON SCHEMA quillon_dz TO ticket_cashier;
GRANT USAGE ON SCHEMA quillon_dz TO ticket_admin;


--
-- Name: FUNCTION check_sales_at_commit(); Type: ACL; Schema: quillon_dz; Owner: postgres
--

REVOKE ALL ON FUNCTION quillon_dz.check_sales_at_commit() FROM PUBLIC;


--
-- Name: FUNCTION guard_sale(); Type: ACL; Schema: quillon_dz; Owner: postgres
--

REVOKE ALL ON FUNCTION quillon_dz.guard_sale() FROM PUBLIC;


--
-- Name: FUNCTION guard_ticket_status(); Type: ACL; Schema: quillon_dz; Owner: postgres
--

REVOKE ALL ON FUNCTION quillon_dz.guard_ticket_status() FROM PUBLIC;


--
-- Name: FUNCTION trusted_session(); Type: ACL; Schema: quillon_dz; Owner: postgres
--

REVOKE ALL ON FUNCTION quillon_dz.trusted_session() FROM PUBLIC;


--
-- Name: FUNCTION write_audit_log(); Type: ACL; Schema: quillon_dz; Owner: postgres
--

REVOKE ALL ON FUNCTION quillon_dz.write_audit_log() FROM PUBLIC;


--
-- Name: TABLE suppliers; Type: ACL; Schema: public; Owner: theatre_owner
--

GRANT ALL ON TABLE public.suppliers TO office_clerk;


--
-- Name: SEQUENCE suppliers_supplier_id_seq; Type: ACL; Schema: public; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE public.suppliers_supplier_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE public.suppliers_supplier_id_seq TO PUBLIC;


--
-- Name: TABLE accounting; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.accounting TO office_clerk;
GRANT SELECT ON TABLE quillon_dz.accounting TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.accounting TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.accounting TO ticket_admin;


--
-- Name: SEQUENCE accounting_accounting_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.accounting_accounting_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.accounting_accounting_id_seq TO PUBLIC;


--
-- Name: TABLE audit_log; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,REFERENCES ON TABLE quillon_dz.audit_log TO office_clerk;
GRANT SELECT ON TABLE quillon_dz.audit_log TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.audit_log TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.audit_log TO ticket_admin;


--
-- Name: SEQUENCE audit_log_log_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.audit_log_log_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.audit_log_log_id_seq TO PUBLIC;


--
-- Name: TABLE halls; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.halls TO office_clerk;
GRANT SELECT ON TABLE quillon_dz.halls TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.halls TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.halls TO ticket_admin;


--
-- Name: SEQUENCE halls_hall_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.halls_hall_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.halls_hall_id_seq TO PUBLIC;


--
-- Name: TABLE sales; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.sales TO office_clerk;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE quillon_dz.sales TO PUBLIC;
GRANT SELECT ON TABLE quillon_dz.sales TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.ticket_id; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(ticket_id) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(ticket_id) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(ticket_id) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.user_id; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(user_id) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(user_id) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(user_id) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.payment_method; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(payment_method) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(payment_method) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(payment_method) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: COLUMN sales.amount_paid; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(amount_paid) ON TABLE quillon_dz.sales TO ticket_office;
GRANT INSERT(amount_paid) ON TABLE quillon_dz.sales TO ticket_cashier;
GRANT INSERT(amount_paid) ON TABLE quillon_dz.sales TO ticket_admin;


--
-- Name: SEQUENCE sales_sale_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.sales_sale_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.sales_sale_id_seq TO PUBLIC;
GRANT USAGE ON SEQUENCE quillon_dz.sales_sale_id_seq TO ticket_office;
GRANT USAGE ON SEQUENCE quillon_dz.sales_sale_id_seq TO ticket_cashier;
GRANT USAGE ON SEQUENCE quillon_dz.sales_sale_id_seq TO ticket_admin;


--
-- Name: TABLE seats; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.seats TO office_clerk;
GRANT SELECT ON TABLE quillon_dz.seats TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.seats TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.seats TO ticket_admin;


--
-- Name: SEQUENCE seats_seat_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.seats_seat_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.seats_seat_id_seq TO PUBLIC;


--
-- Name: TABLE shows; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.shows TO office_clerk;
GRANT SELECT ON TABLE quillon_dz.shows TO ticket_office;
GRANT SELECT ON TABLE quillon_dz.shows TO ticket_cashier;
GRANT SELECT ON TABLE quillon_dz.shows TO ticket_admin;


--
-- Name: SEQUENCE shows_show_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.shows_show_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.shows_show_id_seq TO PUBLIC;


--
-- Name: TABLE tickets; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.tickets TO office_clerk;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE quillon_dz.tickets TO PUBLIC;
GRANT SELECT,DELETE ON TABLE quillon_dz.tickets TO ticket_office;
GRANT SELECT,DELETE ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT SELECT,DELETE ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.show_id; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(show_id),UPDATE(show_id) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(show_id),UPDATE(show_id) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(show_id),UPDATE(show_id) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.seat_id; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(seat_id),UPDATE(seat_id) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(seat_id),UPDATE(seat_id) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(seat_id),UPDATE(seat_id) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.accounting_id; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(accounting_id) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(accounting_id) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(accounting_id) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.event_datetime; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(event_datetime),UPDATE(event_datetime) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(event_datetime),UPDATE(event_datetime) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(event_datetime),UPDATE(event_datetime) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.price; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(price),UPDATE(price) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(price),UPDATE(price) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(price),UPDATE(price) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: COLUMN tickets.status; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT INSERT(status),UPDATE(status) ON TABLE quillon_dz.tickets TO ticket_office;
GRANT INSERT(status),UPDATE(status) ON TABLE quillon_dz.tickets TO ticket_cashier;
GRANT INSERT(status),UPDATE(status) ON TABLE quillon_dz.tickets TO ticket_admin;


--
-- Name: SEQUENCE tickets_ticket_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.tickets_ticket_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.tickets_ticket_id_seq TO PUBLIC;
GRANT USAGE ON SEQUENCE quillon_dz.tickets_ticket_id_seq TO ticket_office;
GRANT USAGE ON SEQUENCE quillon_dz.tickets_ticket_id_seq TO ticket_cashier;
GRANT USAGE ON SEQUENCE quillon_dz.tickets_ticket_id_seq TO ticket_admin;


--
-- Name: TABLE users; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT,INSERT,REFERENCES,DELETE,UPDATE ON TABLE quillon_dz.users TO office_clerk;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE quillon_dz.users TO PUBLIC;
GRANT SELECT ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.user_id; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(user_id) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(user_id) ON TABLE quillon_dz.users TO ticket_admin;


--
-- Name: COLUMN users.last_name; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(last_name) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(last_name),INSERT(last_name) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(last_name) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.name; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(name) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(name),INSERT(name) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(name) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.mid_name; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(mid_name) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(mid_name),INSERT(mid_name) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(mid_name) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.birthdate; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(birthdate) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(birthdate),INSERT(birthdate) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(birthdate) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.phone; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(phone) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(phone),INSERT(phone) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(phone) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.email; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(email) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(email),INSERT(email) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(email) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.password_hash; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(password_hash) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(password_hash),INSERT(password_hash) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(password_hash) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.role; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(role) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(role),INSERT(role) ON TABLE quillon_dz.users TO ticket_admin;
GRANT INSERT(role) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.is_active; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(is_active) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(is_active),UPDATE(is_active) ON TABLE quillon_dz.users TO ticket_admin;
GRANT UPDATE(is_active) ON TABLE quillon_dz.users TO ticket_office;


--
-- Name: COLUMN users.created_at; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT SELECT(created_at) ON TABLE quillon_dz.users TO ticket_cashier;
GRANT SELECT(created_at) ON TABLE quillon_dz.users TO ticket_admin;


--
-- Name: SEQUENCE users_user_id_seq; Type: ACL; Schema: quillon_dz; Owner: theatre_owner
--

GRANT ALL ON SEQUENCE quillon_dz.users_user_id_seq TO office_clerk;
GRANT USAGE ON SEQUENCE quillon_dz.users_user_id_seq TO PUBLIC;
GRANT USAGE ON SEQUENCE quillon_dz.users_user_id_seq TO ticket_office;
GRANT USAGE ON SEQUENCE quillon_dz.users_user_id_seq TO ticket_admin;


--
-- PostgreSQL database dump complete
--


