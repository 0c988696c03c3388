-- Fills an empty theatre database (schema.sql loaded) with :n tickets for the benchmark:
-- four halls with about 2,000 seats, a repertoire of 30 shows, one performance per hall
-- and evening, every seat of a performance ticketed; 70 % sold with their sale rows (one in
-- three of them sold once before and returned), 10 % returned, 5 % reserved, so about one
-- sale row per ticket; accounts at one per ten tickets (at least 100), nearly all buyers;
-- three audit rows per ticket.
-- Passwords are the demo's (argon2id is far too slow to hash per account): admins sign in
-- with "admin123" (admin@bench.local among them), cashiers with "cashier123", buyers with
-- "buyer123"; one account in fifty is blocked, never admin@bench.local.
-- Run by psql as a superuser: psql -v n=100000 -f generate.sql
-- -v first=P starts at performance P instead of 0 (a later season alone, with the very
-- tickets that a run from 0 gives it); -v accounts=A makes A accounts instead.

\set ON_ERROR_STOP on
\if :{?first}
\else
    \set first 0
\endif
\if :{?accounts}
\else
    SELECT greatest(:n / 10, 100) AS accounts \gset
\endif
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
       CASE WHEN (se.seat_id * 37 + p * 11) % 100 < 70 THEN 'продан'
            WHEN (se.seat_id * 37 + p * 11) % 100 < 80 THEN 'возврат'
            WHEN (se.seat_id * 37 + p * 11) % 100 < 85 THEN 'бронь'
            ELSE 'доступен' END
FROM generate_series(:first, :first + (:n / 500) + 4) AS p
JOIN seats se ON se.hall_id = p % 4 + 1
ORDER BY p, se.seat_id
LIMIT :n;

-- Names are drawn from parallel lists (Russian form, and its Latin spelling for the e-mail);
-- a family name takes its feminine form for a woman's first name.
INSERT INTO users (last_name, name, mid_name, birthdate, phone, email, password_hash, role, is_active, created_at)
SELECT CASE WHEN female THEN family_f ELSE family_m END,
       first_name,
       CASE WHEN u % 11 = 0 THEN NULL WHEN u % 17 = 0 THEN ''
            WHEN female THEN patronymic_f ELSE patronymic_m END,
       CASE WHEN u % 13 = 0 THEN NULL ELSE date '1950-01-01' + (u * 37 % 20000) END,
       '+7 (9' || lpad((u % 100)::text, 2, '0') || ') ' || lpad((u * 7 % 1000)::text, 3, '0') || '-'
           || lpad((u / 1000 % 100)::text, 2, '0') || '-' || lpad((u % 97)::text, 2, '0'),
       CASE WHEN u = 1 THEN 'admin@bench.local'
            ELSE lower(first_latin) || '.' || family_latin || CASE WHEN female THEN 'a' ELSE '' END || u
                 || (ARRAY['@mail.ru', '@yandex.ru', '@gmail.com', '@example.com', '@bk.ru'])[u % 5 + 1] END,
       CASE WHEN role = 'admin' THEN (ARRAY[
                '$argon2id$v=19$m=65536,t=2,p=1$RqLxvseAjl/e37GAgWLdHQ$KB4QkcjISyyG5mbh9cK7LqpQLf/75byXIqMzWSuHPJ0',
                '$argon2id$v=19$m=65536,t=2,p=1$U7TUPCo9Lm1Y/HZWMttjUA$k1KExtCOeP0PyqfH+mRq2rzPaOW/4t3I5r+ZAl77BQM'])[u % 2 + 1]
            WHEN role = 'cashier' THEN (ARRAY[
                '$argon2id$v=19$m=65536,t=2,p=1$Z9wvBCI6nEA4fJiXma855Q$t6MleeSs6uRS69VouV7OzkJldqbEXi4Jk0yqg+SMFaQ',
                '$argon2id$v=19$m=65536,t=2,p=1$olxEBw1B6JgtatcZECgEoQ$fHsdv0Omc+1QaXFiWsTLXrli4yxWNCicwaMBkQ+lazo',
                '$argon2id$v=19$m=65536,t=2,p=1$Mtk1/1GQNuyCGLn0aEO3HA$aeLrbtYrLZcU0iFtSRe9hxfP1wAAAlzaVLXCvk+MHio'])[u % 3 + 1]
            ELSE (ARRAY[
                '$argon2id$v=19$m=65536,t=2,p=1$4SIssS6THjkhphR4oEP62A$2VBi2n6UXvtpWpD28Cj1I1VwcE4W8OFB1G5lU8vE560',
                '$argon2id$v=19$m=65536,t=2,p=1$azXZy5ZvSL0KwTDkazGbtw$7BImZvHC/Ek+APe3A6aKRQAuRdUct8oj1Bv/nvZkkNM',
                '$argon2id$v=19$m=65536,t=2,p=1$zMuMwuRC7Tv8DryVUeK9kA$8GLbT73YlTWCkUQIL1X2/BZWSBVj88px1GaXAKDC2Yo',
                '$argon2id$v=19$m=65536,t=2,p=1$UTwmddqZ7pZv1qAPK9bIAA$aLcFcNFDj2HF70cMBFG53JhMNAHS324VZOv50mV0vJ4'])[u % 4 + 1] END,
       role,
       u = 1 OR u % 50 <> 0,
       timestamp '2020-01-01 09:00' + u * (interval '5 years' / :accounts)
FROM generate_series(1, :accounts) AS u
CROSS JOIN LATERAL (SELECT u % 2 = 1 AS female,
                           CASE WHEN u <= 3 THEN 'admin' WHEN u <= 3 + greatest(:accounts / 2000, 20) THEN 'cashier'
                                ELSE 'buyer' END AS role) AS kind
CROSS JOIN LATERAL (SELECT (ARRAY['Иванов', 'Смирнов', 'Кузнецов', 'Попов', 'Васильев', 'Петров', 'Соколов',
                                  'Михайлов', 'Новиков', 'Фёдоров', 'Морозов', 'Волков', 'Алексеев', 'Лебедев',
                                  'Семёнов', 'Егоров', 'Павлов', 'Козлов', 'Степанов', 'Николаев', 'Орлов',
                                  'Андреев', 'Макаров', 'Никитин', 'Захаров', 'Зайцев', 'Соловьёв', 'Борисов',
                                  'Яковлев', 'Григорьев', 'Романов', 'Воробьёв'])[u / 2 % 32 + 1] AS family_m,
                           (ARRAY['ivanov', 'smirnov', 'kuznetsov', 'popov', 'vasilev', 'petrov', 'sokolov',
                                  'mikhailov', 'novikov', 'fedorov', 'morozov', 'volkov', 'alekseev', 'lebedev',
                                  'semenov', 'egorov', 'pavlov', 'kozlov', 'stepanov', 'nikolaev', 'orlov',
                                  'andreev', 'makarov', 'nikitin', 'zakharov', 'zaitsev', 'solovev', 'borisov',
                                  'yakovlev', 'grigorev', 'romanov', 'vorobev'])[u / 2 % 32 + 1] AS family_latin) AS family
CROSS JOIN LATERAL (SELECT family_m || 'а' AS family_f) AS family_female
CROSS JOIN LATERAL (SELECT CASE WHEN female
                                THEN (ARRAY['Анна', 'Мария', 'Елена', 'Ольга', 'Татьяна', 'Наталья', 'Ирина',
                                            'Екатерина', 'Светлана', 'Юлия', 'Дарья', 'Ксения', 'Вера'])[(u / 2 + u / 64) % 13 + 1]
                                ELSE (ARRAY['Александр', 'Дмитрий', 'Сергей', 'Андрей', 'Алексей', 'Иван', 'Михаил',
                                            'Николай', 'Павел', 'Роман', 'Егор', 'Артём', 'Глеб'])[(u / 2 + u / 64) % 13 + 1] END
                               AS first_name,
                           CASE WHEN female
                                THEN (ARRAY['anna', 'maria', 'elena', 'olga', 'tatiana', 'natalia', 'irina',
                                            'ekaterina', 'svetlana', 'yulia', 'daria', 'ksenia', 'vera'])[(u / 2 + u / 64) % 13 + 1]
                                ELSE (ARRAY['aleksandr', 'dmitry', 'sergey', 'andrey', 'aleksey', 'ivan', 'mikhail',
                                            'nikolay', 'pavel', 'roman', 'egor', 'artem', 'gleb'])[(u / 2 + u / 64) % 13 + 1] END
                               AS first_latin,
                           (ARRAY['Александровна', 'Сергеевна', 'Ивановна', 'Андреевна', 'Петровна', 'Викторовна',
                                  'Михайловна'])[u / 832 % 7 + 1] AS patronymic_f,
                           (ARRAY['Александрович', 'Сергеевич', 'Иванович', 'Андреевич', 'Петрович', 'Викторович',
                                  'Михайлович'])[u / 832 % 7 + 1] AS patronymic_m) AS person;

-- A sale for every sold or returned ticket; one sold ticket in three was sold once before
-- and returned, which gives about one sale row per ticket.
INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid, sale_datetime)
SELECT t.ticket_id,
       (t.ticket_id * 7 + k) % :accounts + 1,
       (ARRAY['карта', 'наличные', 'онлайн'])[(t.ticket_id + k) % 3 + 1],
       t.price,
       t.event_datetime - (k + 1) * interval '9 days' - (t.ticket_id % 600) * interval '1 minute'
FROM tickets t
CROSS JOIN LATERAL generate_series(0, CASE WHEN t.status = 'продан' AND t.ticket_id % 3 = 0 THEN 1 ELSE 0 END) AS k
WHERE t.status IN ('продан', 'возврат')
ORDER BY 5;

-- The audit trail of all that: three rows per ticket, oldest first, from the office's logins.
INSERT INTO audit_log (table_name, operation, changed_by, changed_at)
SELECT (ARRAY['tickets', 'sales', 'tickets', 'users', 'tickets', 'sales'])[g % 6 + 1],
       (ARRAY['INSERT', 'UPDATE', 'INSERT', 'UPDATE', 'DELETE', 'INSERT', 'UPDATE'])[g % 7 + 1],
       (ARRAY['kassa', 'cashier1', 'admin1', 'kassa', 'cashier2'])[g / 3 % 5 + 1],
       timestamptz '2023-06-01 09:00+03' + g * (interval '3 years' / (3 * :n))
FROM generate_series(1, 3 * :n) AS g;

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
