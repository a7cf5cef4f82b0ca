# Shared helpers for scripts/run and scripts/test.
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# with_desktop CMD...: a virtual screen, a private session bus and an unlocked
# keyring, which the shell, the credential store and the end-to-end tests need.
with_desktop() {
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    dbus-run-session -- "$repo_root/scripts/lib/with-keyring" "$@"
}

# Wine prefix of our own, created once per checkout.
wine_prefix="$repo_root/build/wine-prefix"
wine_start() {
  export WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
  fi
  # A warm wineserver saves seconds per test process.
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
}
wine_stop() {
  WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
}
