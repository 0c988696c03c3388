#!/usr/bin/env bash
# Builds in Release, starts a private PostgreSQL 15 cluster on loopback, fills one
# database per size with bench/generate.sql and runs bench_ticket_office against each:
# the ticket list and every action of a box office's day beside its floor; then times
# each statement on the server (bench/explain.sql). Prints the tables of each size and
# writes them, with the machine, to bench/results.md.
# A quick run while developing: tools/bench.sh --sizes 10000 --seasons 10000 --runs 3
#   tools/bench.sh [--sizes 10000,100000,1000000] [--runs 5] [--no-window] [--output FILE]
#                  [--baseline COMMIT] [--seasons 1000000]
# --seasons N (0: left out) fills a database with N tickets over ten seasons, archives the
# first nine with sql/archive_season.sql, and runs the day's actions there beside the same
# actions on a database that only ever held the tenth season.
# --baseline COMMIT also builds that commit's program with this benchmark and runs it on
# the same databases right after this one: the day's actions then and now, side by side.
# THEATRE_BENCH_BUILD_DIR picks another build folder (default: build-bench).
set -euo pipefail

THEATRE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$THEATRE_ROOT/tools/lib.sh"

SIZES=10000,100000,1000000
RUNS=5
OUTPUT=$THEATRE_ROOT/bench/results.md
EXTRA=()
BASELINE=
SEASON_TICKETS=1000000
COMMAND="tools/bench.sh${*:+ $*}"
while [ $# -gt 0 ]; do
    case $1 in
        --sizes) SIZES=$2; shift 2 ;;
        --runs) RUNS=$2; shift 2 ;;
        --no-window) EXTRA+=(--no-window); shift ;;
        --output) OUTPUT=$2; shift 2 ;;
        --baseline) BASELINE=$2; shift 2 ;;
        --seasons) SEASON_TICKETS=$2; shift 2 ;;
        *) die "unknown argument: $1 (see the head of $0)" ;;
    esac
done

# --- Server time of each statement -------------------------------------------------------
# statement_server_times DB: EXPLAIN ANALYZE of the program's statements on one generated
# database (bench/explain.sql, which also runs alone: psql -v runs=5 -f bench/explain.sql).
statement_server_times() {
    psql_super "$PORT" "$SUPERPASS" -d "$1" -v runs="$RUNS" -f "$THEATRE_ROOT/bench/explain.sql"
}
# -------------------------------------------------------------------------------------------

ensure_packages

BUILD=${THEATRE_BENCH_BUILD_DIR:-$THEATRE_ROOT/build-bench}
say "building (Release) in $BUILD"
cmake -S "$THEATRE_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHEATRE_SANITIZE=OFF \
    -DTHEATRE_TESTS=OFF -DTHEATRE_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_ticket_office bench_session_round_trip bench_pooled_sales -j "$(nproc)"

# --- The program of an earlier commit, with this benchmark --------------------------------
# Its sources come from git; the benchmark is this one, which drives the program only
# through what every version has (the tabs, the main window, the sale dialog, the gateway).
BASELINE_BENCH=
if [ -n "$BASELINE" ]; then
    baseline_commit=$(git -C "$THEATRE_ROOT" rev-parse --short "$BASELINE^{commit}") \
        || die "no such commit: $BASELINE"
    baseline_dir=$THEATRE_ROOT/build-bench-baseline
    say "building commit $baseline_commit (Release) in $baseline_dir"
    rm -rf "$baseline_dir/src"
    mkdir -p "$baseline_dir/src"
    git -C "$THEATRE_ROOT" archive "$baseline_commit" | tar -x -C "$baseline_dir/src"
    cp "$THEATRE_ROOT/bench/bench_ticket_office.cpp" "$baseline_dir/src/bench/"
    cat >"$baseline_dir/src/bench/CMakeLists.txt" <<'CMAKE'
add_executable(bench_ticket_office bench_ticket_office.cpp)
target_link_libraries(bench_ticket_office PRIVATE theatre_app PkgConfig::LIBPQ PkgConfig::SODIUM)
CMAKE
    cmake -S "$baseline_dir/src" -B "$baseline_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTHEATRE_SANITIZE=OFF -DTHEATRE_TESTS=OFF -DTHEATRE_BENCH=ON >/dev/null
    cmake --build "$baseline_dir/build" --target bench_ticket_office -j "$(nproc)"
    BASELINE_BENCH=$baseline_dir/build/bench/bench_ticket_office
fi

# side_by_side NAME_A NAME_B A B: the day's actions of two runs of the benchmark side by side,
# with the program's median in B against that in A.
side_by_side() {
    awk -F' [|] ' -v a="$1" -v b="$2" '
        FNR == 1 { file++ }
        /^### A box office/ { day = 1; next }
        /^###/ { day = 0 }
        day && /^[|] / && $1 != "| action" && $1 !~ /^[|]---/ {
            label = substr($1, 3); split($3, median, " ")
            if (file == 1) first[label] = median[1]
            else { order[++count] = label; second[label] = median[1] }
        }
        END {
            printf "| action | %s | %s | %s / %s |\n", a, b, b, a
            print "|---|---|---|---|"
            for (i = 1; i <= count; i++) {
                label = order[i]
                if (!(label in first) || first[label] <= 0)
                    continue
                ratio = second[label] / first[label]
                printf "| %s | %.3f s | %.3f s | %s |\n", label, first[label], second[label],
                    ratio < 0.01 ? "under 0.01×" : sprintf("%.2f×", ratio)
            }
        }' "$3" "$4"
}
# -------------------------------------------------------------------------------------------

start_private_cluster bench
# The login joins the group role that the first schema creates.
login_made=0
REPORT=$WORK/report.md

CPU=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
{
    echo "# Box office benchmark"
    echo
    echo "Reproduce with \`$COMMAND\` (Release build, private PostgreSQL 15 on loopback)."
    echo
    echo "Machine: $(nproc) cores, ${CPU:-unknown CPU}, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM;" \
        "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$THEATRE_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)."
    echo
    echo "Each figure is the median of the runs with min and max; each ratio is taken within one run"
    echo "and then summarised the same way. Floors of the list: a bare libpq fetch of the same query; a"
    echo "bare QTableWidget fill, one setItem per cell from the server's text into an empty table that"
    echo "is not yet shown, then shown; psql's \\copy of the same query to a file. Floor of each action of"
    echo "the day: the very statements that the action sent (recorded as they went out, less BEGIN, the"
    echo "settings and COMMIT), run again by bare libpq, each result with rows put into a plain table"
    echo "that is then shown; for the sign-in, that fetch and one argon2id verification; for the sale"
    echo "dialog and its popup, a combo box given the buyers' texts in one string list model. Peak"
    echo "memory is the peak resident set of a process that does only that case; held heap is what the"
    echo "allocator still hands out once the table shows; the resident set after a narrowing search is"
    echo "set beside that of a fresh process that shows only the narrowed list."
} >"$REPORT"

# generated_db DB N [psql args...]: a database of the schema filled with N generated tickets,
# and the office login that the benchmarks sign in with (a group role's member, made once).
generated_db() {
    local db=$1 n=$2
    shift 2
    create_theatre_db "$PORT" "$SUPERPASS" "$db"
    psql_super "$PORT" "$SUPERPASS" -d "$db" -v n="$n" "$@" -f "$THEATRE_ROOT/bench/generate.sql" >/dev/null
    if [ "$login_made" = 0 ]; then
        create_office_login "$PORT" "$SUPERPASS" kassa "$OFFICE_PASS"
        login_made=1
    fi
}

# day_of_office DB: the benchmark's tables for one database.
day_of_office() {
    DB_HOST=127.0.0.1 DB_PORT=$PORT DB_NAME=$1 BENCH_USER=kassa BENCH_PASSWORD=$OFFICE_PASS \
        QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench_ticket_office" --runs "$RUNS" "${EXTRA[@]}"
}

IFS=, read -r -a SIZE_LIST <<<"$SIZES"
for n in "${SIZE_LIST[@]}"; do
    db=bench_$n
    say "generating $n tickets into $db"
    generated_db "$db" "$n"
    say "running the benchmark on $n tickets ($RUNS runs)"
    {
        echo
        echo "## $n tickets"
        echo
        day_of_office "$db"
    } | tee "$WORK/now.md" | tee -a "$REPORT"
    if [ -n "$BASELINE_BENCH" ]; then
        say "running commit $baseline_commit on $n tickets ($RUNS runs)"
        DB_HOST=127.0.0.1 DB_PORT=$PORT DB_NAME=$db BENCH_USER=kassa BENCH_PASSWORD=$OFFICE_PASS \
            QT_QPA_PLATFORM=offscreen "$BASELINE_BENCH" --runs "$RUNS" "${EXTRA[@]}" >"$WORK/then.md"
        {
            echo
            echo "### Then and now: commit $baseline_commit, run right after on the same database"
            echo
            echo "The program's median of each action; the full tables of commit $baseline_commit follow."
            echo
            side_by_side then now "$WORK/then.md" "$WORK/now.md"
            echo
            echo "<details><summary>Commit $baseline_commit on $n tickets</summary>"
            echo
            sed 's/^### /#### /' "$WORK/then.md"
            echo
            echo "</details>"
        } | tee -a "$REPORT"
    fi
    say "timing the statements on the server ($n tickets)"
    { echo; statement_server_times "$db"; } | tee -a "$REPORT"
    psql_super "$PORT" "$SUPERPASS" -d postgres -c "DROP DATABASE \"$db\""
done

# --- Ten seasons, nine of them archived ---------------------------------------------------
# The generated performances split into ten seasons of as many days each; the first nine
# go into the archive. The database of the tenth season alone starts at its first
# performance, with the same accounts, so it holds the very same tickets.
seasons_bench() {
    local n=$SEASON_TICKETS db=bench_seasons alone=bench_season_alone first_day days boundary first kept accounts started archive_seconds rewrite_seconds
    say "generating $n tickets over ten seasons into $db"
    generated_db "$db" "$n"
    read -r first_day days accounts < <(psql_super "$PORT" "$SUPERPASS" -d "$db" -At -F ' ' -c \
        "SELECT min(event_datetime)::date, max(event_datetime)::date - min(event_datetime)::date + 1,
                (SELECT count(*) FROM quillon_dz.users) FROM quillon_dz.tickets")
    boundary=$(date -u -d "$first_day + $((days * 9 / 10)) days" +%F)
    # Performance p plays on the evening p / 4 of the generated calendar.
    first=$((4 * (days * 9 / 10)))
    kept=$(psql_super "$PORT" "$SUPERPASS" -d "$db" -Atc "SELECT count(*) FROM quillon_dz.tickets WHERE event_datetime >= '$boundary'")
    say "archiving the performances before $boundary ($((n - kept)) tickets)"
    started=$(date +%s.%N)
    psql_super "$PORT" "$SUPERPASS" -d "$db" -v before="$boundary" -v allow_future=1 \
        -f "$THEATRE_ROOT/sql/archive_season.sql" >/dev/null
    archive_seconds=$(awk -v from="$started" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }')
    # As the guide says, once the office is closed: the live tables rewritten without the
    # space the archived rows left, which whole-table reads would otherwise still go through.
    started=$(date +%s.%N)
    psql_super "$PORT" "$SUPERPASS" -d "$db" -c 'VACUUM (FULL, ANALYZE) quillon_dz.tickets, quillon_dz.sales'
    rewrite_seconds=$(awk -v from="$started" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }')
    say "generating the tenth season alone ($kept tickets) into $alone"
    generated_db "$alone" "$kept" -v first="$first" -v accounts="$accounts"
    say "running the benchmark on the archived database and on the season alone ($RUNS runs each)"
    day_of_office "$db" >"$WORK/archived.md"
    day_of_office "$alone" >"$WORK/alone.md"
    {
        echo
        echo "## Ten seasons, nine archived: $n tickets"
        echo
        echo "$n generated tickets over $days evenings, split into ten seasons; \`archive_season.sql -v before=$boundary\`"
        echo "moved $((n - kept)) tickets with their sales in $archive_seconds s (the move, then VACUUM (ANALYZE)"
        echo "of both sides), and \`VACUUM (FULL, ANALYZE)\` of the live tickets and sales took $rewrite_seconds s more."
        echo "The same actions then ran on a database that only ever held the tenth"
        echo "season ($kept tickets, the same $accounts accounts), in the same run. Goal: every action within 1.2×."
        echo
        side_by_side "season alone" "after the archive" "$WORK/alone.md" "$WORK/archived.md"
        for side in archived alone; do
            echo
            echo "<details><summary>The day's tables: $side</summary>"
            echo
            sed 's/^### /#### /' "$WORK/$side.md"
            echo
            echo "</details>"
        done
    } | tee -a "$REPORT"
    psql_super "$PORT" "$SUPERPASS" -d postgres -c "DROP DATABASE \"$db\"" -c "DROP DATABASE \"$alone\""
}
# A season put on sale in one step: 400 performances in an 800-seat hall, each ticket's
# creation in the audit trail. The server's own CPU time is read from its process.
on_sale_bench() {
    local db=bench_on_sale times report
    say "putting 400 performances of an 800-seat hall on sale"
    create_theatre_db "$PORT" "$SUPERPASS" "$db"
    psql_super "$PORT" "$SUPERPASS" -d "$db" -v hall='Большой зал' -v rows='1-16:партер,17-28:амфитеатр,29-32:балкон' \
        -v seats=25 -f "$THEATRE_ROOT/sql/add_hall.sql" 2>/dev/null
    psql_super "$PORT" "$SUPERPASS" -d "$db" -v shows='Чайка' -v accounting='Кузнецова О. П.' \
        -f "$THEATRE_ROOT/sql/add_shows.sql" 2>/dev/null
    times=$(psql_super "$PORT" "$SUPERPASS" -d "$db" -Atc "SELECT string_agg(to_char(timestamp '2027-09-01 19:00'
        + i * interval '1 day' - i % 2 * interval '7 hours', 'YYYY-MM-DD HH24:MI'), ',') FROM generate_series(0, 399) AS i")
    report=$(psql_super "$PORT" "$SUPERPASS" -d "$db" -At -v show='Чайка' -v hall='Большой зал' -v times="$times" \
        -v prices='партер:1500,амфитеатр:1000,балкон:700' -v accounting='Кузнецова О. П.' \
        -f "$THEATRE_ROOT/bench/put_on_sale.sql")
    {
        echo
        echo "## A season put on sale"
        echo
        awk -v ticks="$(getconf CLK_TCK)" 'NR == 1 { cpu = $1; wall = $2 } NR == 2 { cpu = $1 - cpu; wall = $2 - wall }
            NR == 3 { printf "`add_performances.sql`: %d tickets (400 performances × 800 seats, three categories) in %.1f s,\n", $1, wall
                      printf "of which the server worked %.1f s of CPU time; every ticket made is in the audit trail.\n", cpu / ticks }' \
            <<<"$report"
    } | tee -a "$REPORT"
    psql_super "$PORT" "$SUPERPASS" -d postgres -c "DROP DATABASE \"$db\""
}
on_sale_bench
[ "$SEASON_TICKETS" -gt 0 ] && seasons_bench
# --- end of the seasons ---

# --- Round trips per gateway call, through a loopback proxy that delays each one ---
ROUND_TRIP_TICKETS=2000
ROUND_TRIP_DELAY_MS=20
round_trip_bench() {
    local db=bench_round_trip
    say "measuring round trips through a $ROUND_TRIP_DELAY_MS ms delay on $ROUND_TRIP_TICKETS tickets"
    generated_db "$db" "$ROUND_TRIP_TICKETS"
    {
        echo
        echo "## Round trips per gateway call"
        echo
        DB_HOST=127.0.0.1 DB_PORT=$PORT DB_NAME=$db BENCH_USER=kassa BENCH_PASSWORD=$OFFICE_PASS \
            "$BUILD/bench/bench_session_round_trip" --runs "$RUNS" --delay-ms "$ROUND_TRIP_DELAY_MS"
    } | tee -a "$REPORT"
    psql_super "$PORT" "$SUPERPASS" -d postgres -c "DROP DATABASE \"$db\""
}
round_trip_bench
# --- end of the round trips ---

# --- Sales through PgBouncer, with and without the reset of each server session ----------
POOLED_TICKETS=100000
POOLED_SECONDS=10
POOLED_ROUNDS=3
# What a server session may be given after every transaction: nothing, DISCARD ALL, and the
# guide's reset, which is DISCARD ALL but DISCARD PLANS (the server's cached plans hold
# nothing of a client's).
POOLED_RESETS=(none 'DISCARD ALL' "$POOL_RESET")
pooled_sales_bench() {
    local db=bench_pooled clients servers reset round bouncer_port
    say "measuring sales through PgBouncer, with and without a reset after each transaction"
    generated_db "$db" "$POOLED_TICKETS"
    : >"$WORK/pooled.rows"
    for clients_servers in 1:1 8:4 16:8; do
        IFS=: read -r clients servers <<<"$clients_servers"
        for round in $(seq "$POOLED_ROUNDS"); do
            for reset in "${POOLED_RESETS[@]}"; do
                free_port bouncer_port
                pgbouncer_start "$WORK/bouncer.$bouncer_port" "$bouncer_port" "$PORT" "$db" kassa "$OFFICE_PASS" \
                    default_pool_size="$servers" max_db_connections="$servers" server_reset_query="${reset/#none/}"
                DB_HOST=127.0.0.1 DB_PORT=$bouncer_port DB_NAME=$db BENCH_USER=kassa BENCH_PASSWORD=$OFFICE_PASS \
                    "$BUILD/bench/bench_pooled_sales" --clients "$clients" --seconds "$POOLED_SECONDS" \
                    --label "$servers server session$([ "$servers" = 1 ] || echo s), $(case $reset in none) echo 'no reset' ;; 'DISCARD ALL') echo 'DISCARD ALL' ;; *) echo 'DISCARD ALL but DISCARD PLANS (the guide)' ;; esac)" \
                    >>"$WORK/pooled.rows"
                pgbouncer_stop "$WORK/bouncer.$bouncer_port"
                # The tickets sold go back on sale for the next run (the owner is not held to the sale path).
                psql_super "$PORT" "$SUPERPASS" -d "$db" -q -c "DELETE FROM quillon_dz.sales" \
                    -c "UPDATE quillon_dz.tickets SET status = 'доступен' WHERE status = 'продан'" \
                    -c "VACUUM ANALYZE quillon_dz.tickets, quillon_dz.sales"
            done
        done
    done
    {
        echo
        echo "## Sales through PgBouncer (transaction pooling)"
        echo
        echo "Each workstation sells distinct tickets one after another (\`sell_ticket\`: its read and its"
        echo "transaction, each committed to disk) through PgBouncer on the loopback, for $POOLED_SECONDS s; the"
        echo "server sessions get, after every transaction, no reset, \`DISCARD ALL\`, or the guide's reset: all"
        echo "that \`DISCARD ALL\` does but \`DISCARD PLANS\`. Median of $POOLED_ROUNDS rounds (by sales per second, with"
        echo "their min and max); the configurations take turns within each round."
        echo
        "$BUILD/bench/bench_pooled_sales" --header
        # Rows: | label | workstations | sales/s | median | p95 |
        awk -F' [|] ' '{ key = $1 " | " $2; n[key]++; row[key, n[key]] = $0; rate[key, n[key]] = $3 + 0
                         if (!(key in order)) { order[key] = ++keys; name[keys] = key } }
            END { for (k = 1; k <= keys; k++) { key = name[k]; m = n[key]
                      for (i = 1; i <= m; i++) idx[i] = i
                      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++)
                          if (rate[key, idx[j]] < rate[key, idx[i]]) { t = idx[i]; idx[i] = idx[j]; idx[j] = t }
                      mid = idx[int((m + 1) / 2)]; split(row[key, mid], f, " [|] ")
                      printf "%s | %s | %s (%s–%s) | %s | %s\n", f[1], f[2], f[3], rate[key, idx[1]], rate[key, idx[m]], f[4], f[5] } }' \
            "$WORK/pooled.rows"
    } | tee -a "$REPORT"
    psql_super "$PORT" "$SUPERPASS" -d postgres -c "DROP DATABASE \"$db\""
}
pooled_sales_bench
# --- end of the sales through PgBouncer ---

cp "$REPORT" "$OUTPUT"
say "written to $OUTPUT"
