-- Fills an empty theatre database (schema.sql loaded) with :n tickets for the benchmark:
-- four halls with about 2,000 seats, a repertoire of 30 shows, one performance per hall
-- and evening, every seat of a performance ticketed; about 60 % sold with their sale rows
-- (half of them sold once before and returned), 10 % returned, 10 % reserved; accounts
-- at one per ten tickets (at least 100), all signing in with "admin123".
-- Run by psql as a superuser: psql -v n=100000 -f generate.sql

\set ON_ERROR_STOP on
SET search_path = quillon_dz;
-- Generated rows need no audit trail, and the keys are known to resolve.
SET session_replication_role = replica;

BEGIN;

INSERT INTO halls (hall_id, name) VALUES
    (1, 'Основная сцена'), (2, 'Новая сцена'), (3, 'Малая сцена'), (4, 'Камерный зал');

-- hall, rows, seats per row: 1,000 + 600 + 300 + 120 seats.
INSERT INTO seats (hall_id, row_number, seat_number, category)
SELECT plan.hall_id, r, s,
       CASE WHEN r <= plan.rows * 5 / 10 THEN 'партер'
            WHEN r <= plan.rows * 8 / 10 THEN 'амфитеатр'
            WHEN r < plan.rows THEN 'балкон'
            ELSE 'ложа' END
FROM (VALUES (1, 40, 25), (2, 30, 20), (3, 20, 15), (4, 12, 10)) AS plan (hall_id, rows, per_row)
CROSS JOIN LATERAL generate_series(1, plan.rows) AS r
CROSS JOIN LATERAL generate_series(1, plan.per_row) AS s
ORDER BY plan.hall_id, r, s;

INSERT INTO shows (title)
SELECT (ARRAY['Вишнёвый сад', 'Чайка', 'Три сестры', 'Ревизор', 'Горе от ума', 'Гроза',
              'Бесприданница', 'Мастер и Маргарита', 'Женитьба', 'На дне', 'Евгений Онегин',
              'Щелкунчик', 'Дядя Ваня', 'Леди Макбет Мценского уезда', 'Маскарад'])[i % 15 + 1]
       || CASE WHEN i >= 15 THEN ' (новая редакция)' ELSE '' END
FROM generate_series(0, 29) AS i;

INSERT INTO accounting (manager_name) VALUES
    ('Кузнецова О. П.'), ('Волков А. Н.'), ('Белова М.'), ('Смирнова Е. В.'), ('Титов И. Р.');

-- Performance p plays in hall p % 4 + 1 on evening p / 4; tickets stop at :n.
INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)
SELECT (p * 7 + p / 4) % 30 + 1,
       se.seat_id,
       p % 5 + 1,
       timestamp '2024-01-01 19:00' + (p / 4) * interval '1 day' - (p % 4) * interval '30 minutes',
       CASE se.category WHEN 'партер' THEN 2500 WHEN 'амфитеатр' THEN 1800 WHEN 'балкон' THEN 1200 ELSE 4000 END
           + (p % 30) * 50,
       CASE WHEN (se.seat_id * 37 + p * 11) % 100 < 60 THEN 'продан'
            WHEN (se.seat_id * 37 + p * 11) % 100 < 70 THEN 'возврат'
            WHEN (se.seat_id * 37 + p * 11) % 100 < 80 THEN 'бронь'
            ELSE 'доступен' END
FROM generate_series(0, (:n / 500) + 4) AS p
JOIN seats se ON se.hall_id = p % 4 + 1
ORDER BY p, se.seat_id
LIMIT :n;

INSERT INTO users (last_name, name, mid_name, birthdate, phone, email, password_hash, role, is_active, created_at)
SELECT (ARRAY['Иванов', 'Петрова', 'Сидоров', 'Кузнецова', 'Смирнов', 'Попова', 'Лебедев', 'Новикова'])[u % 8 + 1],
       (ARRAY['Анна', 'Борис', 'Вера', 'Глеб', 'Дарья', 'Егор', 'Жанна', 'Илья', 'Ксения'])[u % 9 + 1],
       CASE WHEN u % 7 = 0 THEN NULL ELSE (ARRAY['Андреевна', 'Петрович', 'Ивановна', 'Сергеевич'])[u % 4 + 1] END,
       date '1960-01-01' + (u * 37 % 15000),
       '+7 (900) ' || lpad((u % 1000)::text, 3, '0') || '-' || lpad((u / 1000 % 100)::text, 2, '0') || '-00',
       CASE WHEN u = 1 THEN 'admin@bench.local' ELSE 'user' || u || '@bench.local' END,
       '$argon2id$v=19$m=65536,t=2,p=1$RqLxvseAjl/e37GAgWLdHQ$KB4QkcjISyyG5mbh9cK7LqpQLf/75byXIqMzWSuHPJ0',
       CASE WHEN u = 1 THEN 'admin' WHEN u <= 20 THEN 'cashier' ELSE 'buyer' END,
       u % 50 <> 0,
       timestamp '2023-06-01 09:00' + u * interval '17 minutes'
FROM generate_series(1, greatest(:n / 10, 100)) AS u;

-- A sale for every sold or returned ticket; every other sold ticket was sold once before
-- and returned, which gives about one sale row per ticket.
INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid, sale_datetime)
SELECT t.ticket_id,
       (t.ticket_id * 7 + k) % greatest(:n / 10, 100) + 1,
       (ARRAY['карта', 'наличные', 'онлайн'])[(t.ticket_id + k) % 3 + 1],
       t.price,
       t.event_datetime - (k + 1) * interval '9 days' - (t.ticket_id % 600) * interval '1 minute'
FROM tickets t
CROSS JOIN LATERAL generate_series(0, CASE WHEN t.status = 'продан' AND t.ticket_id % 2 = 0 THEN 1 ELSE 0 END) AS k
WHERE t.status IN ('продан', 'возврат')
ORDER BY 5;

-- Identities were given explicitly or by default; keep the sequences past them.
DO $$
DECLARE
    key record;
BEGIN
    FOR key IN SELECT * FROM (VALUES ('halls', 'hall_id'), ('seats', 'seat_id'), ('shows', 'show_id'),
                                     ('accounting', 'accounting_id'), ('tickets', 'ticket_id'),
                                     ('users', 'user_id'), ('sales', 'sale_id')) AS k (tbl, col) LOOP
        EXECUTE format('SELECT setval(pg_get_serial_sequence(%L, %L), coalesce(max(%I), 1)) FROM %I',
                       'quillon_dz.' || key.tbl, key.col, key.col, key.tbl);
    END LOOP;
END
$$;

COMMIT;

ANALYZE;
