-- Demo content of the theatre database: halls with their seat plans, the repertoire,
-- cashiers, accounts of every role and a season of tickets with their sales.
-- Loaded by psql after schema.sql; fixed values only, so every load gives the same data.
--
-- Demo passwords (stored as argon2id hashes in libsodium's encoded form):
--   every admin account   admin123   (admin@theatre.local, admin2@theatre.local)
--   every cashier account cashier123 (cashier@theatre.local, cashier2@…, cashier3@… is blocked)
--   every buyer account   buyer123   (buyer@theatre.local and the others)

\set ON_ERROR_STOP on
SET search_path = quillon_dz;

BEGIN;

-- Demo accounts and sales mixed into a working database could never be told apart again.
DO $$
BEGIN
    IF EXISTS (SELECT FROM tickets) OR EXISTS (SELECT FROM users) THEN
        RAISE EXCEPTION 'the database % already holds tickets or accounts: the demo data goes only into a new, empty one',
            current_database();
    END IF;
END
$$;

INSERT INTO halls (name) VALUES
    ('Основная сцена'), ('Новая сцена'), ('Малая сцена'), ('Камерный зал');

-- Seat plans: a block of rows of one category per line.
INSERT INTO seats (hall_id, row_number, seat_number, category)
SELECT h.hall_id, r, s, plan.category
FROM (VALUES
        ('Основная сцена', 1, 10, 18, 'партер'),
        ('Основная сцена', 11, 14, 20, 'амфитеатр'),
        ('Основная сцена', 15, 16, 22, 'балкон'),
        ('Основная сцена', 17, 20, 4, 'ложа'),
        ('Новая сцена', 1, 12, 16, 'партер'),
        ('Новая сцена', 13, 15, 18, 'амфитеатр'),
        ('Новая сцена', 16, 17, 4, 'ложа'),
        ('Малая сцена', 1, 8, 14, 'партер'),
        ('Малая сцена', 9, 10, 12, 'балкон'),
        ('Камерный зал', 1, 6, 10, 'партер')
     ) AS plan (hall, first_row, last_row, seats_per_row, category)
JOIN halls h ON h.name = plan.hall
CROSS JOIN LATERAL generate_series(plan.first_row, plan.last_row) AS r
CROSS JOIN LATERAL generate_series(1, plan.seats_per_row) AS s
ORDER BY h.hall_id, r, s;

INSERT INTO shows (title) VALUES
    ('Вишнёвый сад'), ('Чайка'), ('Три сестры'), ('Ревизор'), ('Горе от ума'), ('Гроза'),
    ('Бесприданница'), ('Мастер и Маргарита'), ('Женитьба'), ('На дне'), ('Евгений Онегин'),
    ('Щелкунчик');

INSERT INTO accounting (manager_name) VALUES
    ('Кузнецова О. П.'), ('Волков А. Н.'), ('Белова М.'), ('Смирнова Е. В.');

INSERT INTO users (last_name, name, mid_name, birthdate, phone, email, role, is_active, created_at,
                   password_hash) VALUES
    ('Смирнова', 'Елена', 'Викторовна', '1979-04-12', '+7 (912) 401-15-20', 'admin@theatre.local', 'admin', true, '2025-09-01 10:00',
     '$argon2id$v=19$m=65536,t=2,p=1$RqLxvseAjl/e37GAgWLdHQ$KB4QkcjISyyG5mbh9cK7LqpQLf/75byXIqMzWSuHPJ0'),
    ('Орлов', 'Дмитрий', 'Сергеевич', '1985-11-03', '+7 (912) 401-15-21', 'admin2@theatre.local', 'admin', true, '2025-09-12 15:17',
     '$argon2id$v=19$m=65536,t=2,p=1$U7TUPCo9Lm1Y/HZWMttjUA$k1KExtCOeP0PyqfH+mRq2rzPaOW/4t3I5r+ZAl77BQM'),
    ('Кузнецова', 'Ольга', 'Петровна', '1990-06-25', '+7 (912) 402-30-11', 'cashier@theatre.local', 'cashier', true, '2025-09-23 11:34',
     '$argon2id$v=19$m=65536,t=2,p=1$Z9wvBCI6nEA4fJiXma855Q$t6MleeSs6uRS69VouV7OzkJldqbEXi4Jk0yqg+SMFaQ'),
    ('Волков', 'Андрей', 'Николаевич', '1988-02-14', '+7 (912) 402-30-12', 'cashier2@theatre.local', 'cashier', true, '2025-10-04 16:51',
     '$argon2id$v=19$m=65536,t=2,p=1$olxEBw1B6JgtatcZECgEoQ$fHsdv0Omc+1QaXFiWsTLXrli4yxWNCicwaMBkQ+lazo'),
    ('Белова', 'Марина', NULL, '1996-09-30', '+7 (912) 402-30-13', 'cashier3@theatre.local', 'cashier', false, '2025-10-15 12:08',
     '$argon2id$v=19$m=65536,t=2,p=1$Mtk1/1GQNuyCGLn0aEO3HA$aeLrbtYrLZcU0iFtSRe9hxfP1wAAAlzaVLXCvk+MHio'),
    ('Иванов', 'Иван', 'Иванович', '1992-03-08', '+7 (903) 111-22-33', 'buyer@theatre.local', 'buyer', true, '2025-10-26 17:25',
     '$argon2id$v=19$m=65536,t=2,p=1$4SIssS6THjkhphR4oEP62A$2VBi2n6UXvtpWpD28Cj1I1VwcE4W8OFB1G5lU8vE560'),
    ('Петров', 'Сергей', 'Александрович', '1975-07-19', '+7 (903) 214-56-01', 's.petrov@example.com', 'buyer', true, '2025-11-06 13:42',
     '$argon2id$v=19$m=65536,t=2,p=1$azXZy5ZvSL0KwTDkazGbtw$7BImZvHC/Ek+APe3A6aKRQAuRdUct8oj1Bv/nvZkkNM'),
    ('Соколова', 'Анна', 'Дмитриевна', '1998-12-01', '+7 (916) 305-44-12', 'anna.sokolova@example.com', 'buyer', true, '2025-11-17 18:59',
     '$argon2id$v=19$m=65536,t=2,p=1$zMuMwuRC7Tv8DryVUeK9kA$8GLbT73YlTWCkUQIL1X2/BZWSBVj88px1GaXAKDC2Yo'),
    ('Морозов', 'Алексей', 'Игоревич', '1983-05-22', '+7 (925) 780-12-45', 'morozov.a@example.com', 'buyer', true, '2025-11-28 14:16',
     '$argon2id$v=19$m=65536,t=2,p=1$UTwmddqZ7pZv1qAPK9bIAA$aLcFcNFDj2HF70cMBFG53JhMNAHS324VZOv50mV0vJ4'),
    ('Лебедева', 'Наталья', 'Сергеевна', '1969-10-14', '+7 (926) 118-90-34', 'n.lebedeva@example.com', 'buyer', true, '2025-12-09 10:33',
     '$argon2id$v=19$m=65536,t=2,p=1$Xf2EqhFD3ELJVIlaNvYA9A$kJkyYcorCilCawu2edAbsbYf8uN2eYLz5DJ9YVp4sdk'),
    ('Новиков', 'Павел', NULL, '2001-01-17', '+7 (915) 640-27-83', 'pavel.novikov@example.com', 'buyer', true, '2025-12-20 15:50',
     '$argon2id$v=19$m=65536,t=2,p=1$EWsiTmDlqTaPBpJify1sKA$DPuT3tyAj+rCF1hcC2pXI6QI7cFpob9g677+O/IZcf0'),
    ('Козлова', 'Екатерина', 'Андреевна', '1994-08-09', '+7 (917) 552-31-06', 'kozlova.ek@example.com', 'buyer', true, '2025-12-31 11:07',
     '$argon2id$v=19$m=65536,t=2,p=1$lR05TPfg57UKZWVyFTcieg$CJ3cmMYEZKCzgkZ39g4dk3gqEXlXeU1RbxsqxxZAxq8'),
    ('Попов', 'Михаил', 'Юрьевич', '1987-04-27', '+7 (903) 902-14-77', 'm.popov@example.com', 'buyer', true, '2026-01-11 16:24',
     '$argon2id$v=19$m=65536,t=2,p=1$ALaPSt6dQXdFk2wh4UR7/A$uV8cGyJT2HLIyd8YGeU5gV1vBWsfCMd3NugAoAX/j34'),
    ('Васильева', 'Ирина', '', '1991-02-02', '+7 (916) 227-63-50', 'irina.v@example.com', 'buyer', true, '2026-01-22 12:41',
     '$argon2id$v=19$m=65536,t=2,p=1$SiFIbAbHGhyHL1Cng0nVcA$EVUmsFGvEu03oda4H4T1bVxs5jHcyX02HHZHPFpHJAY'),
    ('Фёдоров', 'Николай', 'Петрович', '1958-06-30', '+7 (495) 611-20-09', 'fedorov.np@example.com', 'buyer', true, '2026-02-02 17:58',
     '$argon2id$v=19$m=65536,t=2,p=1$t+1/xShzJ1g128OrngGI6w$gPnoKTl04Un20fOCe5ADJVbqVkS75GYTnGuAkd6Pkys'),
    ('Михайлова', 'Ольга', 'Викторовна', NULL, '+7 (910) 435-18-92', 'olga.mikhailova@example.com', 'buyer', true, '2026-02-13 13:15',
     '$argon2id$v=19$m=65536,t=2,p=1$UeQ6Eh1xoay6hmleNj1Sog$Ah7ChV7lLI6jpri77n/wCzMAmAMeAfiJzdwKQLXjqAw'),
    ('Егоров', 'Артём', 'Олегович', '2003-09-12', '+7 (977) 301-55-48', 'artem.egorov@example.com', 'buyer', true, '2026-02-24 18:32',
     '$argon2id$v=19$m=65536,t=2,p=1$YZmPUtT19PxquthwakAPFg$N546MP535keCYCmokyPX6YG4Z+k7rOcMYDDJayHBNgY'),
    ('Павлова', 'Дарья', NULL, '1999-11-21', '+7 (968) 774-02-16', 'dasha.pavlova@example.com', 'buyer', true, '2026-03-07 14:49',
     '$argon2id$v=19$m=65536,t=2,p=1$iOjyPi7AkG9l0pmcqWP2VA$wSRmslx4NGSmvd4TLO1juGvhhrrHtd7GC9SsoinDd4s'),
    ('Семёнов', 'Владимир', 'Ильич', '1962-01-05', '+7 (903) 455-67-21', 'semenov.vi@example.com', 'buyer', false, '2026-03-18 10:06',
     '$argon2id$v=19$m=65536,t=2,p=1$1EM+vh1fuYvtj/afWj38sg$5NSM0SvVe732k1Cu9SzJFwWmjYGMmzw7k0HAncqsR7A'),
    ('Голубева', 'Татьяна', 'Михайловна', '1980-03-16', '+7 (916) 990-43-87', 't.golubeva@example.com', 'buyer', true, '2026-03-29 15:23',
     '$argon2id$v=19$m=65536,t=2,p=1$6x8aSOh/xBt9gUlKjDYRNA$ka5ONAdxEyqVIialXSLyM7wJOEot0Qf4QDSwoFiRQm8'),
    ('Виноградов', 'Константин', 'Евгеньевич', '1977-12-24', '+7 (985) 163-28-70', 'vinogradov.k@example.com', 'buyer', true, '2026-04-09 11:40',
     '$argon2id$v=19$m=65536,t=2,p=1$fYU94mGt3BTrSJkJdosgIQ$InjZAZa1pLwgKSkIGkbCRi4GVwhdb23WNWPpjFy39G0'),
    ('Богданова', 'Юлия', 'Романовна', '1993-07-04', '+7 (926) 508-81-39', 'yulia.bogdanova@example.com', 'buyer', true, '2026-04-20 16:57',
     '$argon2id$v=19$m=65536,t=2,p=1$MAQeVdweGfpKlnP2a6WojQ$z0AtDMfqcWOAzD7PHdK1G7hiOl1d5reo37xrYpZ/Q8o'),
    ('Воробьёв', 'Кирилл', '', '2000-05-18', '+7 (999) 246-17-93', 'kirill.vorobev@example.com', 'buyer', true, '2026-05-01 12:14',
     '$argon2id$v=19$m=65536,t=2,p=1$0yQVJBw2ZqI/XNG2dM4RUw$+chvghkoND9TPPE1IQ0+FjR4KTrbKt/rH86bGUnSXGQ'),
    ('Фролова', 'Светлана', 'Александровна', '1971-09-09', '+7 (903) 377-40-62', 'frolova.sa@example.com', 'buyer', true, '2026-05-12 17:31',
     '$argon2id$v=19$m=65536,t=2,p=1$CdogmcS2nQAsa861PJQWTA$40cwl6M1R98kLErPWxf8cwNQqI5XrOouvbDD1dLIUJo'),
    ('Александров', 'Георгий', 'Валентинович', NULL, '+7 (915) 829-36-14', 'g.aleksandrov@example.com', 'buyer', true, '2026-05-23 13:48',
     '$argon2id$v=19$m=65536,t=2,p=1$mOmUmbgng7YNxUVfY7q9pA$fZIXZmjv/tFZSy86mtA161+cUBjHiDbEwVEMkjbnzVE'),
    ('Никитина', 'Мария', 'Ивановна', '1986-10-28', '+7 (917) 613-74-25', 'maria.nikitina@example.com', 'buyer', true, '2026-06-03 18:05',
     '$argon2id$v=19$m=65536,t=2,p=1$TwhfWsvI3TWGoCE99KYaLw$6i/opq7poxfY0Uw9ROQOrhGyjy26BBiqVdojymGFXAk'),
    ('Захаров', 'Роман', NULL, '1997-04-11', '+7 (925) 155-09-88', 'roman.zakharov@example.com', 'buyer', true, '2026-06-14 14:22',
     '$argon2id$v=19$m=65536,t=2,p=1$dIKXhE5OB6QXyMjAreXodw$jda2ut7CDAol2SXAuwuuKRa7chrENL6My6L+eXGN6dA'),
    ('Зайцева', 'Вера', 'Степановна', '1955-02-20', '+7 (495) 720-31-46', 'zaitseva.vs@example.com', 'buyer', true, '2026-06-25 10:39',
     '$argon2id$v=19$m=65536,t=2,p=1$Uh26kS0fV/Qf7vowYzn4mw$Pv1WbaMq60G6jFXTJzDjg8pzW5Tb0dzHRAsS/svh9SI'),
    ('Соловьёв', 'Евгений', 'Борисович', '1989-08-15', '+7 (916) 471-52-30', 'e.solovyov@example.com', 'buyer', true, '2026-07-06 15:56',
     '$argon2id$v=19$m=65536,t=2,p=1$+WgJP8KOOKgNN1bDzsdJdQ$/+Ue/NZi6vmOz1zWdKBuL+Cc8GVP95pfSMjdR1CXz50'),
    ('Борисова', 'Ксения', 'Олеговна', '2002-06-07', '+7 (968) 335-26-19', 'ksenia.borisova@example.com', 'buyer', true, '2026-07-17 11:13',
     '$argon2id$v=19$m=65536,t=2,p=1$aXbVcPZmq7UttFBmGmCXSg$bXUVs7mLczqfhnMZZ3X5V1mWq/eWdG2hFSI0N9L3qB0'),
    ('Яковлев', 'Денис', 'Владимирович', '1984-01-29', '+7 (903) 688-13-57', 'd.yakovlev@example.com', 'buyer', true, '2026-07-28 16:30',
     '$argon2id$v=19$m=65536,t=2,p=1$e398jCnAPrmXGMMBPx30tQ$fW3VDIvHpcvAHf7b6Gk2S7ixsJUUZGQDOYUbasyPYoA'),
    ('Григорьева', 'Алина', 'Сергеевна', '1995-12-13', '+7 (977) 204-95-63', 'alina.grigoreva@example.com', 'buyer', true, '2026-08-08 12:47',
     '$argon2id$v=19$m=65536,t=2,p=1$rnPvMwMwG15Dpfdwd5SbWA$nQ78dMOzONKWwWWIEVEJNftHogWD72MwZZi2vnoRUuY'),
    ('Романов', 'Илья', 'Андреевич', '1990-03-03', '+7 (926) 841-60-72', 'ilya.romanov@example.com', 'buyer', true, '2026-08-19 17:04',
     '$argon2id$v=19$m=65536,t=2,p=1$VAMdmS//a9QNLZK0acQH8g$4UIl1mUTgfJXv1K/9rXnBuiqkouRsY+uyaMAk8DcYfw'),
    ('Воронцова', 'Полина', '', '1999-07-26', '+7 (915) 592-47-08', 'polina.v@example.com', 'buyer', true, '2026-08-30 13:21',
     '$argon2id$v=19$m=65536,t=2,p=1$F3oKWr6NDu5V3VubJ/JJ0w$yTegbaS2DkwDuxHZkDaIYAsTM+PXwXLUDoeMxctElyQ'),
    ('Степанов', 'Максим', 'Геннадьевич', '1981-11-11', '+7 (985) 730-82-51', 'stepanov.mg@example.com', 'buyer', true, '2026-09-10 18:38',
     '$argon2id$v=19$m=65536,t=2,p=1$AlO0wT0wMp+TFb/RQYEErg$BpUBBRKlpC5phcwjyeOl7uuKiMIqsPjezNBUcyq9m9s'),
    ('Кудрявцева', 'Елизавета', 'Павловна', '1966-05-02', '+7 (903) 519-36-84', 'e.kudryavtseva@example.com', 'buyer', true, '2026-09-21 14:55',
     '$argon2id$v=19$m=65536,t=2,p=1$YTnPhEexJsG9HqdbwMQIkA$p+jJzvOhJAbxVAUPIy04FZT9EKoDX1v042EP7Ai837E'),
    ('Тихонов', 'Олег', NULL, '1973-08-21', '+7 (916) 282-71-45', 'oleg.tikhonov@example.com', 'buyer', true, '2026-10-02 10:12',
     '$argon2id$v=19$m=65536,t=2,p=1$p3P+OnoTi5BC75ilb3i/UA$7HtN8V6h7MYu7+FnbbJEXcqQ5rO3xQ9E7LXTewFI4bk');

-- About fourteen tickets per performance, spread over each hall's rows; the price is the
-- hall's price for the seat's category plus the performance's markup.
WITH performance (no, title, hall, event_datetime, markup) AS (
    VALUES
        (1, 'Вишнёвый сад', 'Основная сцена', timestamp '2026-12-05 19:00', 0),
        (2, 'Ревизор', 'Новая сцена', '2026-12-08 19:00', 0),
        (3, 'Чайка', 'Малая сцена', '2026-12-12 18:00', 200),
        (4, 'Горе от ума', 'Основная сцена', '2026-12-19 19:00', 0),
        (5, 'Гроза', 'Камерный зал', '2026-12-23 19:00', 0),
        (6, 'Щелкунчик', 'Основная сцена', '2026-12-27 12:00', 1000),
        (7, 'Щелкунчик', 'Основная сцена', '2026-12-30 18:00', 1500),
        (8, 'Щелкунчик', 'Новая сцена', '2027-01-04 12:00', 1000),
        (9, 'Три сестры', 'Новая сцена', '2027-01-09 19:00', 0),
        (10, 'Бесприданница', 'Малая сцена', '2027-01-14 19:00', 0),
        (11, 'Мастер и Маргарита', 'Основная сцена', '2027-01-17 18:00', 500),
        (12, 'Женитьба', 'Камерный зал', '2027-01-22 19:00', 0),
        (13, 'На дне', 'Малая сцена', '2027-01-28 19:00', 0),
        (14, 'Евгений Онегин', 'Основная сцена', '2027-02-03 19:00', 300),
        (15, 'Вишнёвый сад', 'Основная сцена', '2027-02-07 18:00', 0),
        (16, 'Чайка', 'Малая сцена', '2027-02-12 19:00', 200),
        (17, 'Евгений Онегин', 'Новая сцена', '2027-02-14 19:00', 300),
        (18, 'Ревизор', 'Новая сцена', '2027-02-19 19:00', 0),
        (19, 'Мастер и Маргарита', 'Основная сцена', '2027-02-25 19:00', 500),
        (20, 'Гроза', 'Камерный зал', '2027-03-03 19:00', 0),
        (21, 'Три сестры', 'Новая сцена', '2027-03-07 18:00', 0),
        (22, 'Горе от ума', 'Основная сцена', '2027-03-12 19:00', 0),
        (23, 'Бесприданница', 'Малая сцена', '2027-03-18 19:00', 0),
        (24, 'На дне', 'Малая сцена', '2027-03-24 19:00', 0),
        (25, 'Женитьба', 'Камерный зал', '2027-03-27 19:00', 0)
),
price_list (hall, category, price) AS (
    VALUES
        ('Основная сцена', 'партер', 3500), ('Основная сцена', 'амфитеатр', 2200),
        ('Основная сцена', 'балкон', 1500), ('Основная сцена', 'ложа', 5000),
        ('Новая сцена', 'партер', 2800), ('Новая сцена', 'амфитеатр', 1800),
        ('Новая сцена', 'ложа', 4000),
        ('Малая сцена', 'партер', 2000), ('Малая сцена', 'балкон', 1200),
        ('Камерный зал', 'партер', 1600)
),
hall_seat AS (
    SELECT s.seat_id, s.hall_id, s.category,
           row_number() OVER (PARTITION BY s.hall_id ORDER BY s.row_number, s.seat_number) AS n,
           count(*) OVER (PARTITION BY s.hall_id) AS seat_count
    FROM seats s
),
cashier AS (
    SELECT accounting_id, row_number() OVER (ORDER BY accounting_id) - 1 AS k FROM accounting
),
picked AS (
    SELECT p.no, sh.show_id, hs.seat_id, p.event_datetime, pl.price + p.markup AS price,
           row_number() OVER (ORDER BY p.event_datetime, hs.n) AS t
    FROM performance p
    JOIN shows sh ON sh.title = p.title
    JOIN halls h ON h.name = p.hall
    JOIN hall_seat hs ON hs.hall_id = h.hall_id AND (hs.n + p.no * 5) % (hs.seat_count / 14) = 0
    JOIN price_list pl ON pl.hall = p.hall AND pl.category = hs.category
)
INSERT INTO tickets (show_id, seat_id, accounting_id, event_datetime, price, status)
SELECT pk.show_id, pk.seat_id, c.accounting_id, pk.event_datetime, pk.price,
       CASE
           WHEN (pk.t * 7 + pk.no * 3) % 20 < 8 THEN 'доступен'
           WHEN (pk.t * 7 + pk.no * 3) % 20 < 15 THEN 'продан'
           WHEN (pk.t * 7 + pk.no * 3) % 20 < 18 THEN 'бронь'
           ELSE 'возврат'
       END
FROM picked pk
JOIN cashier c ON c.k = pk.t % 4
ORDER BY pk.t;

-- One sale per sold ticket: a buyer, a payment method, the full price, during office hours
-- of a day before the performance, and no later than 2026-12-14.
WITH sold AS (
    SELECT ticket_id, event_datetime, price, (row_number() OVER (ORDER BY ticket_id) - 1)::integer AS i
    FROM tickets
    WHERE status = 'продан'
),
buyer AS (
    SELECT user_id, row_number() OVER (ORDER BY user_id) - 1 AS k, count(*) OVER () AS buyer_count
    FROM users
    WHERE role = 'buyer'
)
INSERT INTO sales (ticket_id, user_id, payment_method, amount_paid, sale_datetime)
SELECT s.ticket_id, b.user_id,
       (ARRAY['карта', 'онлайн', 'наличные', 'карта', 'онлайн'])[s.i % 5 + 1],
       s.price,
       LEAST(s.event_datetime::date - (1 + s.i % 20), date '2026-12-14' - s.i * 13 % 21)
           + time '10:00' + make_interval(mins => s.i * 37 % 600)
FROM sold s
JOIN buyer b ON b.k = s.i * 7 % b.buyer_count
ORDER BY s.ticket_id;

-- The audit trail starts empty: loading these rows is not work done at the ticket office.
TRUNCATE audit_log RESTART IDENTITY;

COMMIT;
