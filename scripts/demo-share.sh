#!/usr/bin/env bash
# Shares a link, a text, an image and a PDF into a store loaded with fixtures/demo-store.json, then
# shows the note they went into through velloe-ziravaz (when it is built).
#
#   scripts/demo-share.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built programs (default: $VELLOE_DEMO_BUILD_DIR, else build/release). The
# first share makes a new note in the folder "Travel", chosen through the destination menu; the
# later ones go into the same note, which stays the chosen destination for a few minutes after a
# save; the last one finds that note through the sheet's search field.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/demo-common.sh
demo_start demo-share "$@"
velloe_share=$(demo_program apps/velloe-share/velloe-share)

share() {
  local what=$1
  shift
  demo_step "Sharing $what" "velloe-share $*" "$velloe_share" --store "$store" "$@"
}

share "a link" --item "url=https://example.com/harbour/ferries?utm=demo" --choose folder:Travel \
  --comment "Ferry times for Saturday" save
share "a text" --item "text=Bring the tide chart and a warm jacket." save
share "an image" --item "image=@fixtures/media/harbour.jpg" save
share "a PDF" --item "pdf=@fixtures/media/ferry-timetable.pdf" save
# The destination found by part of its title in the sheet's search field, chosen with the keys.
share "a text into a note found by search" --item "text=Check the harbour webcam before leaving." \
  --search "tide chart" --key down --key return save

note_id=$("$velloe_share" --store "$store" --json show | python3 -c '
import json, sys
print(json.load(sys.stdin)["sheet"]["destination"])' 2>/dev/null || true)
echo "=== The note the items went into: ${note_id:-?}"

velloe_store="$build/tools/velloe-store/velloe-store"
velloe_ziravaz="$build/apps/velloe-ziravaz/velloe-ziravaz"
if [ ! -x "$velloe_ziravaz" ] || [ ! -x "$velloe_store" ]; then
  echo "(velloe-ziravaz or velloe-store is not built; not showing the note)"
  exit 0
fi
demo_listing
search=$(demo_lookup search modern note "$note_id")
if [ -z "$search" ]; then
  echo "(the note is not in the store listing)"
  exit 0
fi
echo "\$ velloe-ziravaz item $search"
"$velloe_ziravaz" --store "$store" item "$search" || echo "(exit status $?)"
