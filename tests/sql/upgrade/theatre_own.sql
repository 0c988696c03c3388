-- A theatre's own database of the contract's shape, as one made without this program might
-- be: the tables in the schema public, owned by the theatre's own role, keys made by serial,
-- columns and a table of its own, its own indexes, an audit trigger that writes whole rows as
-- JSON, passwords stored as typed, an office login with every right on every table, and rows
-- that the program's rules would refuse. Run by psql as a superuser in an empty database;
-- the roles theatre_owner and office_clerk exist already.

\set ON_ERROR_STOP on
SET ROLE theatre_owner;
SET search_path = public;

CREATE TABLE shows (show_id serial PRIMARY KEY, title varchar(200) NOT NULL, age_limit integer);
CREATE TABLE halls (hall_id serial PRIMARY KEY, name varchar(100) NOT NULL);
CREATE TABLE seats (
    seat_id serial PRIMARY KEY,
    hall_id integer REFERENCES halls,
    row_number integer NOT NULL,
    seat_number integer NOT NULL,
    category varchar(50) NOT NULL
);
CREATE TABLE accounting (accounting_id serial PRIMARY KEY, manager_name text NOT NULL, note text);
CREATE TABLE tickets (
    ticket_id serial PRIMARY KEY,
    show_id integer,
    seat_id integer NOT NULL,
    accounting_id integer NOT NULL,
    event_datetime timestamp NOT NULL,
    price numeric(12,2) NOT NULL,
    status varchar(20) NOT NULL DEFAULT 'доступен',
    printed boolean DEFAULT false
);
CREATE INDEX tickets_by_date ON tickets (event_datetime);
CREATE TABLE users (
    user_id serial PRIMARY KEY,
    last_name varchar(100) NOT NULL,
    name varchar(100) NOT NULL,
    mid_name varchar(100),
    birthdate date,
    phone varchar(30),
    email varchar(200) NOT NULL UNIQUE,
    password_hash varchar(200) NOT NULL,
    role varchar(20) NOT NULL,
    is_active boolean DEFAULT true,
    created_at timestamp DEFAULT now()
);
CREATE TABLE sales (
    sale_id serial PRIMARY KEY,
    ticket_id integer NOT NULL REFERENCES tickets,
    user_id integer NOT NULL REFERENCES users,
    payment_method varchar(20) NOT NULL,
    amount_paid numeric(12,2),
    sale_datetime timestamp NOT NULL DEFAULT now()
);
CREATE TABLE audit_log (
    log_id serial PRIMARY KEY,
    table_name varchar(50) NOT NULL,
    operation varchar(10) NOT NULL,
    changed_by varchar(100) NOT NULL DEFAULT current_user,
    changed_at timestamp NOT NULL DEFAULT now(),
    row_data json NOT NULL
);
CREATE TABLE suppliers (supplier_id serial PRIMARY KEY, name text NOT NULL);

CREATE FUNCTION log_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO audit_log (table_name, operation, row_data)
    VALUES (TG_TABLE_NAME, TG_OP, row_to_json(CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END));
    RETURN NULL;
END
$$;
CREATE TRIGGER tickets_log AFTER INSERT OR UPDATE OR DELETE ON tickets FOR EACH ROW EXECUTE FUNCTION log_change();
CREATE TRIGGER users_log AFTER INSERT OR UPDATE OR DELETE ON users FOR EACH ROW EXECUTE FUNCTION log_change();
CREATE TRIGGER sales_log AFTER INSERT OR UPDATE OR DELETE ON sales FOR EACH ROW EXECUTE FUNCTION log_change();
-- A trigger of its own that is no audit: it stays.
CREATE FUNCTION mark_unprinted() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.printed := false;
    RETURN NEW;
END
$$;
CREATE TRIGGER tickets_unprinted BEFORE UPDATE OF price ON tickets FOR EACH ROW EXECUTE FUNCTION mark_unprinted();

INSERT INTO shows (title) VALUES ('Чайка'), ('Вишнёвый сад');
INSERT INTO halls (name) VALUES ('Большой зал');
INSERT INTO seats (hall_id, row_number, seat_number, category)
SELECT 1, r, s, 'партер' FROM generate_series(1, 2) r, generate_series(1, 5) s;
INSERT INTO accounting (manager_name) VALUES ('Иванова А. П.');
INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status) VALUES
    (1, 1, 1, '2026-12-20 19:00', 1500, 'доступен'),
    (1, 2, 1, '2026-12-20 19:00', 1500, 'продан'),
    (1, 2, 1, '2026-12-20 19:00', 1500, 'бронь'),      -- 3: the seat of ticket 2 again
    (2, 3, 1, '2026-12-21 19:00', -100, 'доступен'),   -- 4: a negative price
    (NULL, 4, 1, '2026-12-22 19:00', 800, 'доступен'), -- 5: no show
    (2, 5, 1, '2026-12-21 19:00', 900, 'отложен'),     -- 6: a status of its own
    (2, 6, 1, '2026-12-21 19:00', 1200, 'доступен');
INSERT INTO users (last_name, name, email, password_hash, role) VALUES
    ('Петрова', 'Мария', 'petrova@theatre.test', 'secret1', 'admin'),
    ('Сидоров', 'Олег', 'sidorov@theatre.test', 'secret2', 'cashier'),
    ('Кузнецов', 'Пётр', 'kuznetsov@theatre.test', 'secret3', 'buyer');
INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid) VALUES (2, 3, 'карта', 1500);
UPDATE users SET phone = '+7 900 000-00-00' WHERE user_id = 3;

RESET ROLE;
GRANT ALL ON ALL TABLES IN SCHEMA public TO office_clerk;
GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO office_clerk;

-- Rights beyond the office login's own, as a theatre may have given them: PUBLIC may read
-- and write tables and take keys; a schema made ahead for the program by the superuser lets
-- the office login create objects; the audit trigger's function runs as its owner with the caller's
-- search_path, and PUBLIC may attach it to a table; another such function stays in use.
-- users has a column of the theatre's own that the program's groups are not to read.
GRANT SELECT, INSERT, UPDATE, DELETE ON tickets, users, sales TO PUBLIC;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO PUBLIC;
CREATE SCHEMA quillon_dz;
GRANT ALL ON SCHEMA quillon_dz TO office_clerk;
ALTER FUNCTION log_change() SECURITY DEFINER;
CREATE FUNCTION office_today() RETURNS date LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog
    AS 'SELECT current_date';
ALTER FUNCTION office_today() OWNER TO theatre_owner;
ALTER TABLE users ADD COLUMN passport text;
UPDATE users SET passport = '4510 123456' WHERE user_id = 1;
