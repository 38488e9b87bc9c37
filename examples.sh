#!/usr/bin/env bash
# The README's example commands, in its order, each with the exit status it ends with. The tests
# run this script on a store made from fixtures/demo-store.json (tests/apps/hosts), and check that
# every command here is written in the README as it is here.
#
#   examples.sh       with the programs on PATH, VELLOE_STORE_DIR naming the demo store, and a
#                     scratch folder as the working folder (the package is written there)
set -uo pipefail

failed=0
example() { # STATUS COMMAND...
  local expected=$1 status=0
  shift
  printf '$ %s\n' "$*"
  "$@" || status=$?
  if [ "$status" != "$expected" ]; then
    echo "examples.sh: \"$*\" ended with $status, not $expected" >&2
    failed=1
  fi
}

example 0 velloe-store list
example 0 velloe-store show D0A1C0DE-0001-4000-8000-000000000001
example 0 velloe-ziravaz item D0A1C0DE-0001-4000-8000-000000000001
example 0 velloe-ziravaz --size 320x480 item 'velloe://showNote?identifier=D0A1C0DE-0001-4000-8000-000000000010'
example 1 velloe-ziravaz item 'Weekly groceries'
example 0 velloe-widgets --now 2024-03-05T14:00:00Z timeline --kind SVWidgetKindNote --family systemSmall --parameter D0A1C0DE-0001-4000-8000-000000000001
example 0 velloe-widgets options --kind SVWidgetKindNotesFolder
example 0 velloe-share --item text=Hello --item url=https://example.com/harbour --choose note:D0A1C0DE-0001-4000-8000-000000000002 save
example 1 velloe-share --item text=Hello cancel
example 0 velloe-editor D0A1C0DE-0001-4000-8000-000000000004 --do 'key cmd+down' --do 'type " Serve hot."' --do undo
example 1 velloe-editor D0A1C0DE-0001-4000-8000-000000000004 --do 'key cmd+j'
example 0 velloe-organize --do move-note 'Notes/Weekly groceries' Recipes/Baking --do undo
example 0 velloe-organize --json --do tree
example 0 velloe-activity records D0A1C0DE-0002-4000-8000-000000000003
example 0 velloe-archive export D0A1C0DE-0002-4000-8000-000000000003 --to Travel.velloearchive
example 0 velloe-archive list Travel.velloearchive
example 0 velloe-ziravaz file Travel.velloearchive --next
example 0 velloe-archive import Travel.velloearchive

exit "$failed"
