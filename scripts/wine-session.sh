# Sourced by the scripts that run the Windows build's tests: a private Wine prefix made for this
# shell and removed when it exits, its wineserver kept running meanwhile (each program then starts
# in a fraction of a second), and an Xvfb of its own for windows and keyboard hooks. Headless.
#   source scripts/wine-session.sh   (sets WINEPREFIX, DISPLAY and the rest; an EXIT trap cleans up)
wine_session=$(mktemp -d /tmp/quorvia-wine-XXXXXX)
export WINEPREFIX=$wine_session/prefix WINEARCH=win64 WINEDEBUG=-all LC_ALL=C.UTF-8
# No .NET and no Gecko: the tests need neither, and their installers would be asked for.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_session_xvfb=""
end_wine_session() {
  wineserver -k 2>/dev/null || true
  [ -z "$wine_session_xvfb" ] || kill "$wine_session_xvfb" 2>/dev/null || true
  rm -rf "$wine_session"
}
trap end_wine_session EXIT

# Xvfb takes a free display number itself and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$wine_session/display" 2>/dev/null &
wine_session_xvfb=$!
for _ in $(seq 100); do [ -s "$wine_session/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$wine_session/display")"

mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# A crashing program must end, not wait for someone to close Wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
