# Sourced by the scripts/demo-*.sh parts: their arguments, their programs, running a step, and
# finding objects in the store listing. Not a demo part itself.
#
#   demo_start NAME "$@"     reads STORE_DIR [BUILD_DIR] into $store and $build (else usage, exit 2)
#   demo_program PATH        the path of a built program under $build (exit 1 when it is not built)
#   demo_step LABEL SHOWN COMMAND...
#                            prints the label and "$ SHOWN", runs the command, prints its status
#   demo_listing             reads `velloe-store list` of $store into $listing (once, whole: a
#                            lookup that stops early must not cut the tool's output short)
#   demo_lookup FIELD STORE KIND [TITLE] [locked|unlocked]
#                            FIELD ("url" or "search") of the first object of that store ("modern"
#                            or "html") and kind, optionally with that title and lock state

demo_start() {
  demo_name=$1
  shift
  if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/$demo_name.sh STORE_DIR [BUILD_DIR]" >&2
    exit 2
  fi
  store=$1
  build=${2:-${VELLOE_DEMO_BUILD_DIR:-build/release}}
}

demo_program() {
  local program="$build/$1"
  if [ ! -x "$program" ]; then
    echo "$demo_name: $program is not built" >&2
    exit 1
  fi
  printf '%s\n' "$program"
}

demo_step() {
  local label=$1 shown=$2
  shift 2
  echo "=== $label"
  echo "\$ $shown"
  local status=0
  "$@" || status=$?
  echo "(exit status $status)"
  echo
}

demo_listing() {
  local tool
  tool=$(demo_program tools/velloe-store/velloe-store)
  listing=$("$tool" --store "$store" list)
}

demo_lookup() {
  awk -v field="$1" -v want_store="$2" -v want_kind="$3" -v want_title="${4:-}" -v want_lock="${5:-}" '
    /^Note store$/ { store = "modern"; next }
    /^HTML note store$/ { store = "html"; next }
    $1 == field ":" && /^ +/ { if (wanted) { print $2; exit } next }
    /^ +[a-z]+ "/ {
      title = $0; sub(/^ +[a-z]+ "/, "", title); sub(/".*$/, "", title)
      locked = index($0, "[locked]") > 0
      wanted = store == want_store && $1 == want_kind && (want_title == "" || title == want_title) &&
               (want_lock == "" || (want_lock == "locked") == locked)
    }
  ' <<<"$listing"
}
