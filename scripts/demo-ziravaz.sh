#!/usr/bin/env bash
# Shows what the ziravaz extension gives for a note, an attachment, a note with attachments and a
# checklist (with the frames of their views and buttons), a note of the older HTML format, a folder
# and a locked note of a store loaded with fixtures/demo-store.json.
#
#   scripts/demo-ziravaz.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built velloe-store and velloe-ziravaz (default: $VELLOE_DEMO_BUILD_DIR, else
# build/release). The identifiers are looked up with `velloe-store list`.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/demo-ziravaz.sh STORE_DIR [BUILD_DIR]" >&2
  exit 2
fi
store=$1
build=${2:-${VELLOE_DEMO_BUILD_DIR:-build/release}}
velloe_store="$build/tools/velloe-store/velloe-store"
velloe_ziravaz="$build/apps/velloe-ziravaz/velloe-ziravaz"
for program in "$velloe_store" "$velloe_ziravaz"; do
  if [ ! -x "$program" ]; then
    echo "demo-ziravaz: $program is not built" >&2
    exit 1
  fi
done

listing=$("$velloe_store" --store "$store" list)

# The search identifier of the first object of a store ("modern" or "html") and kind; with a third
# argument "locked" or "unlocked", only notes of that state.
search_identifier() {
  awk -v want_store="$1" -v want_kind="$2" -v want_lock="${3:-}" '
    /^Note store$/ { store = "modern"; next }
    /^HTML note store$/ { store = "html"; next }
    /^ +search: / { if (wanted) { print $2; exit } next }
    /^ +[a-z]+ "/ {
      locked = index($0, "[locked]") > 0
      wanted = store == want_store && $1 == want_kind &&
               (want_lock == "" || (want_lock == "locked") == locked)
    }
  ' <<<"$listing"
}

# The search identifier of the modern note with the given title.
note_titled() {
  awk -v want="note \"$1\"" '
    /^Note store$/ { store = "modern"; next }
    /^HTML note store$/ { store = "html"; next }
    /^ +search: / { if (wanted) { print $2; exit } next }
    /^ +[a-z]+ "/ { line = $0; sub(/^ +/, "", line); wanted = store == "modern" && index(line, want) == 1 }
  ' <<<"$listing"
}

show() {
  local what=$1 identifier=$2
  echo "=== $what"
  if [ -z "$identifier" ]; then
    echo "(the store has none)"
    echo
    return
  fi
  echo "\$ velloe-ziravaz item $identifier"
  local status=0
  "$velloe_ziravaz" --store "$store" item "$identifier" || status=$?
  echo "(exit status $status)"
  echo
}

show "A note" "$(search_identifier modern note unlocked)"
show "An attachment (shows its note)" "$(search_identifier modern attachment)"
show "A note with attachments and a checklist (their views and buttons are listed)" "$(note_titled "Weekend at the coast")"
show "A note of the older HTML format" "$(search_identifier html note)"
show "A folder (shows nothing)" "$(search_identifier modern folder)"
show "A locked note (shows nothing of its text)" "$(search_identifier modern note locked)"
