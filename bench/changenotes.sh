#!/usr/bin/env bash
# changenotes.sh [rounds]
#
# What the server's change note costs a bulk statement. Run it under the throwaway server:
#   scripts/with-postgres.sh bench/changenotes.sh
# (TOVIK_PG_SETTINGS='max_connections = 100; max_locks_per_transaction = 64' for a server
# configured as a stock one.)
#
# Times three statements, each in its own transaction, on a new database of the server:
#   DELETE of 100,000 files rows, INSERT of 1,000,000 file_tag rows, DELETE of those rows,
# with the change triggers as the server schema makes them ("schema"), with the per-row
# triggers of older server databases ("older"), and with the triggers of both tables
# disabled ("none"). Prints the median and the best of the rounds (3 unless told) in
# milliseconds with the ratio to "none", and how many changes each variant noted (one a
# transaction that changed rows).
set -euo pipefail

rounds=${1:-3}
if [[ -z "${TOVIK_PG_HOST:-}" ]]; then
    echo "changenotes.sh: no server; run it under scripts/with-postgres.sh" >&2
    exit 2
fi
psql_bin=$(command -v psql || true)
if [[ -z "$psql_bin" ]]; then
    for dir in /usr/lib/postgresql/*/bin; do
        [[ -x "$dir/psql" ]] && psql_bin=$dir/psql
    done
fi
[[ -n "$psql_bin" ]] || { echo "changenotes.sh: psql not found" >&2; exit 2; }

export PGPASSWORD=$TOVIK_PG_PASSWORD
sql() {
    local database=$1
    shift
    "$psql_bin" -X -q -v ON_ERROR_STOP=1 -h "$TOVIK_PG_HOST" -p "$TOVIK_PG_PORT" -U "$TOVIK_PG_USER" -d "$database" "$@"
}

# The per-row triggers of older server databases: their condition is tested as each row
# changes, but the function of an AFTER row trigger runs at the end of the statement.
older_triggers="
CREATE OR REPLACE FUNCTION bench_older_note_change() RETURNS trigger
LANGUAGE plpgsql AS \$\$
BEGIN
    IF current_setting('tovik.change_noted', true) IS DISTINCT FROM 'on' THEN
        PERFORM set_config('tovik.change_noted', 'on', true);
        INSERT INTO tables_modification_date (last_date, writer)
            VALUES (NULL, current_setting('application_name', true));
    END IF;
    RETURN NULL;
END;
\$\$;
DO \$\$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['files', 'file_tag'] LOOP
        EXECUTE format('DROP TRIGGER %I ON %I', t || '_inserted', t);
        EXECUTE format('DROP TRIGGER %I ON %I', t || '_updated', t);
        EXECUTE format('DROP TRIGGER %I ON %I', t || '_deleted', t);
        EXECUTE format('CREATE TRIGGER %I AFTER INSERT OR UPDATE OR DELETE ON %I FOR EACH ROW '
                       'WHEN (current_setting(''tovik.change_noted'', true) IS DISTINCT FROM ''on'') '
                       'EXECUTE FUNCTION bench_older_note_change()', t || '_changed', t);
    END LOOP;
END;
\$\$;"

no_triggers="ALTER TABLE files DISABLE TRIGGER USER; ALTER TABLE file_tag DISABLE TRIGGER USER;"

round_sql="
INSERT INTO files SELECT g, 'file ' || g, NULL, 1000, 0, 0, lpad(g::text, 7, '0'), 0, g, NULL, g, 1
  FROM generate_series(1, 100000) g;
VACUUM ANALYZE files;
\\echo @delete_files
DELETE FROM files;
\\echo @insert_file_tag
INSERT INTO file_tag SELECT g / 10, g FROM generate_series(1, 1000000) g;
VACUUM ANALYZE file_tag;
\\echo @delete_file_tag
DELETE FROM file_tag;
\\echo @end
"

variants=(none schema older)
declare -A before
for variant in "${variants[@]}"; do
    database=bench_changenotes_$variant
    sql postgres -c "DROP DATABASE IF EXISTS $database" -c "CREATE DATABASE $database TEMPLATE $TOVIK_PG_TEMPLATE" \
        2>/dev/null
    case $variant in
    older) sql "$database" -c "$older_triggers" ;;
    none) sql "$database" -c "$no_triggers" ;;
    esac
    before[$variant]=$(sql "$database" -At -c "SELECT count(*) FROM tables_modification_date")
done

# The variants take turns, round by round, so that a busy machine slows them alike. The
# time printed right after a marker is the marked statement's.
declare -A times
for _ in $(seq 1 "$rounds"); do
    for variant in "${variants[@]}"; do
        output=$(sql "bench_changenotes_$variant" <<<"\\timing on
$round_sql")
        for op in delete_files insert_file_tag delete_file_tag; do
            times[$variant,$op]+=" $(awk -v op="@$op" '$0 == op { take = 1; next }
                                                      take && /^Time:/ { print $2; take = 0 }' <<<"$output")"
        done
    done
done

median() {
    tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The best round: on a busy machine the least disturbed one.
best() {
    tr ' ' '\n' <<<"$1" | grep . | sort -n | head -n1
}
declare -A figure
declare -A notes
for variant in "${variants[@]}"; do
    for op in delete_files insert_file_tag delete_file_tag; do
        figure[median,$variant,$op]=$(median "${times[$variant,$op]}")
        figure[best,$variant,$op]=$(best "${times[$variant,$op]}")
    done
    after=$(sql "bench_changenotes_$variant" -At -c "SELECT count(*) FROM tables_modification_date")
    notes[$variant]=$((after - before[$variant]))
    sql postgres -c "DROP DATABASE bench_changenotes_$variant"
done

for kind in median best; do
    printf '%-22s %12s %12s %12s\n' "$kind of $rounds, ms" "none" "schema" "older"
    for op in delete_files insert_file_tag delete_file_tag; do
        case $op in
        delete_files) label="DELETE 100,000 files" ;;
        insert_file_tag) label="INSERT 1,000,000 tags" ;;
        delete_file_tag) label="DELETE 1,000,000 tags" ;;
        esac
        none=${figure[$kind,none,$op]}
        schema=${figure[$kind,schema,$op]}
        older=${figure[$kind,older,$op]}
        printf '%-22s %12.1f %7.1f %4.2fx %7.1f %4.2fx\n' "$label" "$none" \
            "$schema" "$(awk -v a="$schema" -v b="$none" 'BEGIN { print a / b }')" \
            "$older" "$(awk -v a="$older" -v b="$none" 'BEGIN { print a / b }')"
    done
done
# Each round's statements are four transactions that change rows; the oldest notes may
# have been removed (the newest 200 stay).
printf 'changes noted: none %s, schema %s, older %s (of %s changing statements)\n' \
    "${notes[none]}" "${notes[schema]}" "${notes[older]}" "$((4 * rounds))"
