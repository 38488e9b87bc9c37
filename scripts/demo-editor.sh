#!/usr/bin/env bash
# One editing session in the note editor: velloe-editor types into a note of a store loaded with
# fixtures/demo-store.json, drops a file into it, copies from it and prints it, saves it, and
# velloe-ziravaz then shows the saved change.
#
#   scripts/demo-editor.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built velloe-store, velloe-editor and velloe-ziravaz (default:
# $VELLOE_DEMO_BUILD_DIR, else build/release). The note is looked up with `velloe-store list`.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/demo-common.sh
demo_start demo-editor "$@"
velloe_editor=$(demo_program tools/velloe-editor/velloe-editor)
velloe_ziravaz=$(demo_program apps/velloe-ziravaz/velloe-ziravaz)
demo_listing

note=$(demo_lookup search modern note "Leek and potato soup")
if [ -z "$note" ]; then
  echo "demo-editor: the store has no note \"Leek and potato soup\"" >&2
  exit 1
fi
# A file of this machine to drop, else one of the fixtures.
image=$(find /usr/share/gitweb /usr/share/pixmaps /usr/share/icons -name '*.png' -size -200k 2>/dev/null | head -n 1 || true)
[ -n "$image" ] || image=fixtures/media/lighthouse.png

demo_step "Type a line, drop an image, copy, print and save" \
  "velloe-editor $note --do dump --do 'key cmd+down' --do 'key return' --do 'type \"Edited in velloe-editor: ...\"' --do 'drop-file $image' --do 'select 0 20' --do copy --do pasteboard --do 'print --paper 612x792 --margins 72' --do dump" \
  "$velloe_editor" --store "$store" "$note" \
    --do dump \
    --do 'key cmd+down' \
    --do 'key return' \
    --do 'type "Edited in velloe-editor: add a pinch of nutmeg."' \
    --do "drop-file $image" \
    --do 'select 0 20' \
    --do copy \
    --do pasteboard \
    --do 'print --paper 612x792 --margins 72' \
    --do dump

demo_step "Undo and redo are by action" \
  "velloe-editor $note --do 'key cmd+down' --do 'type \" (again)\"' --do undo --do redo --do undo" \
  "$velloe_editor" --store "$store" "$note" --do 'key cmd+down' --do 'type " (again)"' --do undo --do redo --do undo

demo_step "The date line, a merge above the visible lines, a live resize and the compatibility banner" \
  "velloe-editor --size 300x120 $note --do 'date-line --sort 0 --toggle' --do 'merge-above \"Arrived from another device\" --scroll 90' --do 'live-resize 220x100 --scroll 100' --do 'banner --show --click'" \
  "$velloe_editor" --store "$store" --size 300x120 "$note" --do 'date-line --sort 0 --toggle' \
    --do 'merge-above "Arrived from another device" --scroll 90' --do 'live-resize 220x100 --scroll 100' \
    --do 'banner --show --click'

locked=$(demo_lookup search modern note "" locked)
if [ -n "$locked" ]; then
  demo_step "A locked note: its lock icon, and rewrapping its key after one wrong password" \
    "velloe-editor $note --do 'lock-icon $locked --passphrase ...' --do 'rewrap-key $locked --answer ok:... --answer try-again --answer ok:...'" \
    "$velloe_editor" --store "$store" "$note" --do "lock-icon $locked --passphrase harbour-lights-1907" \
      --do "rewrap-key $locked --answer ok:lantern --answer try-again --answer ok:harbour-lights-1907"
fi

demo_step "Bad usage is refused before the note is touched" \
  "velloe-editor $note --do 'fly away'" \
  "$velloe_editor" --store "$store" "$note" --do 'fly away'

demo_step "The preview shows the saved change" "velloe-ziravaz item $note" \
  "$velloe_ziravaz" --store "$store" item "$note"
