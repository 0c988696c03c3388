-- Step 2: the archive of finished seasons (sql/archive_season.sql moves them there,
-- sql/restore_season.sql brings them back). Included by upgrade.sql inside its transaction.
-- The archive's tables hold the rows exactly as they were, keys included, so they have no
-- identities and no triggers: rows come only from the live tables. They are kept out of
-- the program's search path and the group roles get no rights on them, so what the
-- program lists is the live seasons alone, and no login of a group can write there.
-- Their references stay sound: an archived ticket still points at its show, seat and
-- accounting record, an archived sale at its ticket and its buyer's account, so none of
-- those can be deleted while the archive needs it.

CREATE SCHEMA quillon_dz_archive;
REVOKE ALL ON SCHEMA quillon_dz_archive FROM PUBLIC;

CREATE TABLE quillon_dz_archive.tickets (
    LIKE quillon_dz.tickets INCLUDING CONSTRAINTS INCLUDING STORAGE INCLUDING COMMENTS,
    PRIMARY KEY (ticket_id),
    UNIQUE (seat_id, event_datetime),
    FOREIGN KEY (show_id) REFERENCES quillon_dz.shows,
    FOREIGN KEY (seat_id) REFERENCES quillon_dz.seats,
    FOREIGN KEY (accounting_id) REFERENCES quillon_dz.accounting
);

CREATE TABLE quillon_dz_archive.sales (
    LIKE quillon_dz.sales INCLUDING CONSTRAINTS INCLUDING STORAGE INCLUDING COMMENTS,
    PRIMARY KEY (sale_id),
    FOREIGN KEY (ticket_id) REFERENCES quillon_dz_archive.tickets,
    FOREIGN KEY (user_id) REFERENCES quillon_dz.users
);

-- What a restore, and the whole history's revenue per show, look rows up by.
CREATE INDEX ON quillon_dz_archive.tickets (event_datetime);
CREATE INDEX ON quillon_dz_archive.tickets (show_id);
CREATE INDEX ON quillon_dz_archive.sales (ticket_id);
CREATE INDEX ON quillon_dz_archive.sales (user_id);

\ir step2_archive_owner.sql
