# Shared helpers of the scripts (sourced).

# As root, Qt WebEngine refuses to start its renderer unless the sandbox is turned off for it.
velorin_webengine_env() {
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
}

velorin_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
}
