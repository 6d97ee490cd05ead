# Shared pieces of the benchmark scripts: an emulator on a free port with a
# seed, a logged-in temporary HOME, and a timer.
# Usage: . bench/lib.sh; bench_start BUILD_DIR SEED_FILE LATENCY_MS
# (BUILD_DIR absolute, or relative to the project root)
#
# The emulator serves HTTPS with a throw-away authority that kivo (and curl)
# trust through CURL_CA_BUNDLE when BENCH_TLS=1, the default when openssl is
# installed; BENCH_TLS=0 serves plain HTTP.

bench_start() {
    BENCH_ROOT=$(cd "$(dirname "$0")/.." && pwd)
    case "$1" in
        /*) BUILD=$1 ;;
        *) BUILD=$BENCH_ROOT/$1 ;;
    esac
    KIVO=$BUILD/kivo
    BENCH_TMP=$(mktemp -d "${TMPDIR:-/tmp}/kivo-bench-XXXXXX")
    if [ -z "${BENCH_TLS:-}" ]; then
        if command -v openssl >/dev/null 2>&1; then BENCH_TLS=1; else BENCH_TLS=0; fi
    fi
    # The emulator's arguments, as positional parameters so that paths keep
    # their spaces.
    set -- --listen 127.0.0.1:0 --seed "$2" --port-file "$BENCH_TMP/port" --latency-ms "$3"
    scheme=http
    if [ "$BENCH_TLS" = 1 ]; then
        "$BENCH_ROOT/tools/talix-emulator/make-test-cert" "$BENCH_TMP/tls"
        set -- "$@" --tls-cert "$BENCH_TMP/tls/server.pem" --tls-key "$BENCH_TMP/tls/server.key"
        scheme=https
        export CURL_CA_BUNDLE="$BENCH_TMP/tls/ca.pem"
    fi
    "$BUILD/talix-emulator" "$@" >"$BENCH_TMP/emulator.log" 2>&1 &
    BENCH_EMU=$!
    trap 'kill $BENCH_EMU 2>/dev/null || true; rm -rf "$BENCH_TMP"' EXIT
    i=0
    # A large seed takes the emulator a while to load.
    while [ ! -s "$BENCH_TMP/port" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i + 1)); done
    export HOME="$BENCH_TMP/home" KIVO_API_URL="$scheme://127.0.0.1:$(cat "$BENCH_TMP/port")" KIVO_NO_UPDATE_NOTIFIER=1
    mkdir -p "$HOME"
    "$KIVO" auth login --email bench@talix.example --password bench-password >/dev/null 2>&1
}

# Prints the seconds a command takes (wall clock, millisecond resolution).
bench_time() {
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 ))" | awk '{ printf "%.3f", $1 / 1000 }'
}

# Median seconds of RUNS runs of a command run in a folder.
# Usage: bench_median RUNS DIR COMMAND...
bench_median() {
    python3 - "$@" <<'PY'
import subprocess, sys, time
runs, cwd, argv = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - start)
times.sort()
print("%.5f" % times[len(times) // 2])
PY
}

# Peak resident memory of a command in MiB (its children included).
bench_peak_mib() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.1f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))
PY
}

# One row of the summary table that bench/run prints: what was measured, the
# figure, the anchor measured beside it, and the ratio goal. A ratio above
# FAIL_RATIO fails the benchmark run; one above GOAL_RATIO is flagged.
# Usage: bench_row WHAT FIGURE UNIT ANCHOR_NAME ANCHOR GOAL_RATIO FAIL_RATIO
bench_row() {
    if [ -n "${BENCH_ROWS:-}" ]; then
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_ROWS"
    else
        printf 'ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"
    fi
}

# A private file of the session's request headers for `curl -H @FILE`, so
# that the token is never on a command line; prints its path.
bench_curl_headers() {
    (umask 077 && python3 -c '
import json, os
token = json.load(open(os.path.expanduser("~/.kivo/auth.json")))["access_token"]
print("Authorization: Bearer " + token)
print("X-Kivo-Tenant-ID: 9")' >"$BENCH_TMP/curl-headers")
    echo "$BENCH_TMP/curl-headers"
}

# Seconds that `xargs -P WORKERS curl` takes for the GETs of /<kind>/1..N:
# the same requests as a parallel fetch, by a client that does nothing with
# the answers.
# Usage: bench_curl_gets WORKERS KIND N
bench_curl_gets() {
    headers=$(bench_curl_headers)
    start=$(date +%s%N)
    seq 1 "$3" | xargs -P "$1" -I{} curl -s -o /dev/null -H @"$headers" "$KIVO_API_URL/cli/v2/$2/{}" || true
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 ))" | awk '{ printf "%.3f", $1 / 1000 }'
}

# The connections the emulator has accepted so far (this reading's own
# included).
bench_connections() {
    python3 - "${KIVO_API_URL%/cli/v2}/__emulator/state" <<'PY'
import json, os, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=os.environ.get("CURL_CA_BUNDLE") or None)
with urllib.request.urlopen(sys.argv[1], context=context) as answer:
    print(json.load(answer)["connections_accepted"])
PY
}

# The median of the numbers given as arguments.
# Usage: bench_middle 0.2 0.3 0.25
bench_middle() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
