# Shared helpers of the scripts (sourced).

# As root, Qt WebEngine refuses to start its renderer unless the sandbox is turned off for it.
velorin_webengine_env() {
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
}

# velorin_build PRESET [TARGET...]: configures and builds that preset, only the given targets when named.
velorin_build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}

# Runs the Windows build's tests under Wine, in a prefix of its own in the build folder, headless. One
# wine server is kept for the whole run: starting the prefix's services costs seconds per process.
velorin_windows_tests() {
  export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  wineserver -p </dev/null >/dev/null 2>&1 &
  wineboot -i </dev/null >/dev/null 2>&1
  local status=0
  ctest --preset windows "$@" </dev/null || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  return "$status"
}
