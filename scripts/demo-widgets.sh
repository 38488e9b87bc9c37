#!/usr/bin/env bash
# Shows the timelines the widget extension gives for the widgets of a store loaded with
# fixtures/demo-store.json: a note widget (a note of each store), a folder widget of each family,
# unconfigured note and folder widgets, and what the folder widget's intent offers.
#
#   scripts/demo-widgets.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built velloe-store and velloe-widgets (default: $VELLOE_DEMO_BUILD_DIR, else
# build/release). The application URLs are looked up with `velloe-store list`. The widgets are
# asked at a fixed moment in a fixed time zone ($VELLOE_DEMO_NOW, $VELLOE_DEMO_TIME_ZONE), so the
# reload at the next local midnight reads the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/demo-widgets.sh STORE_DIR [BUILD_DIR]" >&2
  exit 2
fi
store=$1
build=${2:-${VELLOE_DEMO_BUILD_DIR:-build/release}}
now=${VELLOE_DEMO_NOW:-2024-03-05T14:00:00Z}
time_zone=${VELLOE_DEMO_TIME_ZONE:-Europe/Zurich}
velloe_store="$build/tools/velloe-store/velloe-store"
velloe_widgets="$build/apps/velloe-widgets/velloe-widgets"
for program in "$velloe_store" "$velloe_widgets"; do
  if [ ! -x "$program" ]; then
    echo "demo-widgets: $program is not built" >&2
    exit 1
  fi
done

listing=$("$velloe_store" --store "$store" list)

# The application URL of the first object of a store ("modern" or "html") and kind ("account",
# "folder", "note"), optionally with a given title; notes that are locked are passed over.
app_url() {
  awk -v want_store="$1" -v want_kind="$2" -v want_title="${3:-}" '
    /^Note store$/ { store = "modern"; next }
    /^HTML note store$/ { store = "html"; next }
    /^ +url: / { if (wanted) { print $2; exit } next }
    /^ +[a-z]+ "/ {
      title = $0; sub(/^ +[a-z]+ "/, "", title); sub(/".*$/, "", title)
      wanted = store == want_store && $1 == want_kind && index($0, "[locked]") == 0 &&
               (want_title == "" || title == want_title)
    }
  ' <<<"$listing"
}

ask() {
  local what=$1
  shift
  echo "=== $what"
  echo "\$ velloe-widgets $*"
  local status=0
  "$velloe_widgets" --store "$store" --now "$now" --time-zone "$time_zone" "$@" || status=$?
  echo "(exit status $status)"
  echo
}

note_url=$(app_url modern note "Harbour walk")
html_note_url=$(app_url html note)
recipes_url=$(app_url modern folder "Recipes")
account_url=$(app_url modern account)
html_folder_url=$(app_url html folder)

ask "Note widget: a note" timeline --kind SVWidgetKindNote --family systemSmall --parameter "${note_url:-missing}"
ask "Note widget: a note of the older store" timeline --kind SVWidgetKindNote --family systemSmall \
  --parameter "${html_note_url:-missing}"
ask "Folder widget, small: a folder" timeline --kind SVWidgetKindNotesFolder --family systemSmall \
  --parameter "${recipes_url:-missing}"
ask "Folder widget, medium: a whole account" timeline --kind SVWidgetKindNotesFolder --family systemMedium \
  --parameter "${account_url:-missing}"
ask "Folder widget, large: a folder of the older store" timeline --kind SVWidgetKindNotesFolder --family systemLarge \
  --parameter "${html_folder_url:-missing}"
ask "Note widget, unconfigured: the default note" timeline --kind SVWidgetKindNote --family systemSmall
ask "Folder widget, unconfigured: the default folder (gallery snapshot)" snapshot --kind SVWidgetKindNotesFolder \
  --family systemMedium
ask "Note widget: a note that is gone" timeline --kind SVWidgetKindNote --family systemSmall \
  --parameter "velloe://showNote?identifier=00000000-0000-4000-8000-000000000000"
ask "What the folder widget's intent offers" options --kind SVWidgetKindNotesFolder
