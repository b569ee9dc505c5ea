#!/usr/bin/env bash
# Runs test files many times in a row and counts their failures by test name.
#   scripts/flake-hunt.sh [--runs N] [--load] [--windows] [--port P] [--name PATTERN] FILE...
# --runs N   each file N times (default 10), file after file within one round, N rounds
# --load     keeps every core busy meanwhile (one spinning process per core, normal priority)
# --windows  runs the files in a Wine session of their own against the Windows build: the
#            files under tests/windows need it; the bridge and browser tests then drive
#            quorvia-bridge.exe, as scripts/test-windows.sh runs them
# --port P   the dev backend's ports for the real program's tests: P and P+1, in a copy of the
#            build configured for them (build-test-P/, build-windows-P/), so that hunts run
#            beside each other and beside the test command (default: the test build's own,
#            4000, or 4100 with --windows)
# --name P   only the tests whose name matches the regular expression P
# Uses the builds the test command leaves (build-test/, build-windows/). Each run's output is
# kept under a folder it names; the summary lists every failure with how often it happened.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10 load=false windows=false port='' files=() only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --load) load=true; shift ;;
    --windows) windows=true; shift ;;
    --port) port=$2; shift 2 ;;
    --name) only=(--test-name-pattern "$2"); shift 2 ;;
    -*) echo "usage: $0 [--runs N] [--load] [--windows] [--port P] [--name PATTERN] FILE..." >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -gt 0 ] || { echo "usage: $0 [--runs N] [--load] [--windows] [--port P] [--name PATTERN] FILE..." >&2; exit 2; }

# A copy of the build that talks to the dev backend on the ports asked for.
windows_build=$PWD/build-windows
export QUORVIA_BUILD_DIR=${QUORVIA_BUILD_DIR:-$PWD/build-test}
if [ -n "$port" ]; then
  configuration=(-DQUORVIA_BACKEND_ORIGIN="http://127.0.0.1:$port"
    -DQUORVIA_PANEL_URL="http://127.0.0.1:$port/panel"
    -DQUORVIA_S3_ENDPOINT="http://localhost:$((port + 1))"
    -DQUORVIA_STORAGE_SOURCE="http://*.localhost:$((port + 1))")
  if $windows; then
    windows_build=$PWD/build-windows-$port
    QUORVIA_WINDOWS_BUILD_DIR=$windows_build scripts/build-windows.sh "" "${configuration[@]}"
    export QUORVIA_WINDOWS_BUILD_DIR=$windows_build
  else
    QUORVIA_BUILD_DIR=$PWD/build-test-$port
    cmake -S . -B "$QUORVIA_BUILD_DIR" -G Ninja -DQUORVIA_BUILD_TESTS=ON -DQUORVIA_AUTOMATION=ON \
      "${configuration[@]}" >/dev/null
    cmake --build "$QUORVIA_BUILD_DIR"
  fi
  export QUORVIA_TEST_BACKEND_PORT=$port
fi

logs=$(mktemp -d /tmp/quorvia-flake-hunt-XXXXXX)
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
if $windows; then
  source scripts/wine-session.sh
  trap 'stop_load; end_wine_session' EXIT
  export QUORVIA_BRIDGE="$windows_build/quorvia-bridge.exe"
  export QUORVIA_BRIDGE_LAUNCHER="$PWD/scripts/wine-run.sh"
else
  trap stop_load EXIT
fi
if $load; then
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
fi

started=$SECONDS
for round in $(seq "$runs"); do
  for file in "${files[@]}"; do
    name=$(basename "$file" .mjs)
    log="$logs/$name.$round.log"
    status=0
    node --test --test-concurrency=1 --test-reporter=tap --test-reporter-destination="$log" \
      --test-reporter=./scripts/flake-hunt-reporter.mjs \
      --test-reporter-destination="$logs/$name.$round.failures" "${only[@]}" "$file" || status=$?
    if [ "$status" -ne 0 ] && [ ! -s "$logs/$name.$round.failures" ]; then
      printf '%s\t(the run itself)\texit status %s\n' "$file" "$status" >"$logs/$name.$round.failures"
    fi
    echo "round $round/$runs $file: $([ "$status" -eq 0 ] && echo passed || echo FAILED) ($((SECONDS - started)) s so far)"
  done
done

echo
echo "== $runs runs of each of ${#files[@]} file(s)$($load && echo ", every core busy")$($windows && echo ", Windows build") in $((SECONDS - started)) s; logs in $logs"
failures=$(cat "$logs"/*.failures 2>/dev/null || true)
if [ -z "$failures" ]; then
  echo "no failures"
  exit 0
fi
echo "failures (count, file, test, first failure's text):"
printf '%s\n' "$failures" | awk -F'\t' '{ key = $1 "\t" $2; n[key]++; if (!(key in text)) text[key] = $3 }
  END { for (key in n) printf "%4d  %s\t%s\n", n[key], key, text[key] }' | sort -rn
exit 1
