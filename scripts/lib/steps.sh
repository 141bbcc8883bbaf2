# Sourced by the scripts that build and run tests.
#
# timed LABEL COMMAND [ARG...]
#   Runs the command, prints how long it took, and returns the command's own
#   status (never the status of the echo that reports it), so that
#   `timed "tests" run_tests ... || status=1` sees a failing step.
timed() {
  local label="$1"
  shift
  local start=$SECONDS status=0
  "$@" || status=$?
  if ((status == 0)); then
    echo "== $label: $((SECONDS - start)) s"
  else
    echo "== $label: FAILED (status $status) after $((SECONDS - start)) s"
  fi
  return "$status"
}
