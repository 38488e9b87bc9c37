#!/usr/bin/env bash
# Shares a link, a text, an image and a PDF into a store loaded with fixtures/demo-store.json, then
# shows the note they went into through velloe-ziravaz (when it is built).
#
#   scripts/demo-share.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built programs (default: $VELLOE_DEMO_BUILD_DIR, else build/release). The
# first share makes a new note in the folder "Travel", chosen through the destination menu; the
# later ones go into the same note, which stays the chosen destination for a few minutes after a
# save.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/demo-share.sh STORE_DIR [BUILD_DIR]" >&2
  exit 2
fi
store=$1
build=${2:-${VELLOE_DEMO_BUILD_DIR:-build/release}}
velloe_share="$build/apps/velloe-share/velloe-share"
velloe_store="$build/tools/velloe-store/velloe-store"
velloe_ziravaz="$build/apps/velloe-ziravaz/velloe-ziravaz"
if [ ! -x "$velloe_share" ]; then
  echo "demo-share: $velloe_share is not built" >&2
  exit 1
fi

share() {
  local what=$1
  shift
  echo "=== Sharing $what"
  echo "\$ velloe-share $*"
  local status=0
  "$velloe_share" --store "$store" "$@" || status=$?
  echo "(exit status $status)"
  echo
}

share "a link" --item "url=https://example.com/harbour/ferries?utm=demo" --choose folder:Travel \
  --comment "Ferry times for Saturday" save
share "a text" --item "text=Bring the tide chart and a warm jacket." save
share "an image" --item "image=@fixtures/media/harbour.jpg" save
share "a PDF" --item "pdf=@fixtures/media/ferry-timetable.pdf" save

note_id=$("$velloe_share" --store "$store" --json show | python3 -c '
import json, sys
print(json.load(sys.stdin)["sheet"]["destination"])' 2>/dev/null || true)
echo "=== The note the items went into: ${note_id:-?}"

if [ ! -x "$velloe_ziravaz" ] || [ ! -x "$velloe_store" ]; then
  echo "(velloe-ziravaz or velloe-store is not built; not showing the note)"
  exit 0
fi
# The search identifier of the note with that title, from the store listing.
# The listing is read whole first: awk stops early, which must not cut the tool's output short.
listing=$("$velloe_store" --store "$store" list)
search=$(printf '%s\n' "$listing" | awk -v title="$note_id" '
  /^ +note "/ { wanted = index($0, "\"" title "\"") > 0; next }
  /^ +search: / { if (wanted) { print $2; exit } }')
if [ -z "$search" ]; then
  echo "(the note is not in the store listing)"
  exit 0
fi
echo "\$ velloe-ziravaz item $search"
"$velloe_ziravaz" --store "$store" item "$search" || echo "(exit status $?)"
