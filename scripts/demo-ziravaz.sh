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

. scripts/demo-common.sh
demo_start demo-ziravaz "$@"
velloe_ziravaz=$(demo_program apps/velloe-ziravaz/velloe-ziravaz)
demo_listing

show() {
  local what=$1 identifier=$2
  if [ -z "$identifier" ]; then
    printf '=== %s\n(the store has none)\n\n' "$what"
    return
  fi
  demo_step "$what" "velloe-ziravaz item $identifier" "$velloe_ziravaz" --store "$store" item "$identifier"
}

show "A note" "$(demo_lookup search modern note "" unlocked)"
show "An attachment (shows its note)" "$(demo_lookup search modern attachment)"
show "A note with attachments and a checklist (their views and buttons are listed)" "$(demo_lookup search modern note "Weekend at the coast")"
show "A note of the older HTML format" "$(demo_lookup search html note)"
show "A folder (shows nothing)" "$(demo_lookup search modern folder)"
show "A locked note (shows nothing of its text)" "$(demo_lookup search modern note "" locked)"
