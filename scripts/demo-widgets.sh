#!/usr/bin/env bash
# Shows the timelines the widget extension gives for the widgets of a store loaded with
# fixtures/demo-store.json: a note widget (a note of each store), a folder widget of each family,
# unconfigured note and folder widgets, and what the folder widget's intent offers. The note widget
# of a note and the medium folder widget also print their laid-out view trees (--view).
#
#   scripts/demo-widgets.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built velloe-store and velloe-widgets (default: $VELLOE_DEMO_BUILD_DIR, else
# build/release). The application URLs are looked up with `velloe-store list`. The widgets are
# asked at a fixed moment in a fixed time zone ($VELLOE_DEMO_NOW, $VELLOE_DEMO_TIME_ZONE), so the
# reload at the next local midnight reads the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/demo-common.sh
demo_start demo-widgets "$@"
now=${VELLOE_DEMO_NOW:-2024-03-05T14:00:00Z}
time_zone=${VELLOE_DEMO_TIME_ZONE:-Europe/Zurich}
velloe_widgets=$(demo_program apps/velloe-widgets/velloe-widgets)
demo_listing

ask() {
  local what=$1
  shift
  demo_step "$what" "velloe-widgets $*" \
    "$velloe_widgets" --store "$store" --now "$now" --time-zone "$time_zone" "$@"
}

note_url=$(demo_lookup url modern note "Harbour walk" unlocked)
html_note_url=$(demo_lookup url html note "" unlocked)
recipes_url=$(demo_lookup url modern folder "Recipes")
account_url=$(demo_lookup url modern account)
html_folder_url=$(demo_lookup url html folder)

ask "Note widget: a note, with its view tree" timeline --kind SVWidgetKindNote --family systemSmall \
  --parameter "${note_url:-missing}" --view
ask "Note widget: a note of the older store" timeline --kind SVWidgetKindNote --family systemSmall \
  --parameter "${html_note_url:-missing}"
ask "Folder widget, small: a folder" timeline --kind SVWidgetKindNotesFolder --family systemSmall \
  --parameter "${recipes_url:-missing}"
ask "Folder widget, medium: a whole account, with its view tree" timeline --kind SVWidgetKindNotesFolder \
  --family systemMedium --parameter "${account_url:-missing}" --view
ask "Folder widget, large: a folder of the older store" timeline --kind SVWidgetKindNotesFolder --family systemLarge \
  --parameter "${html_folder_url:-missing}"
ask "Note widget, unconfigured: the default note" timeline --kind SVWidgetKindNote --family systemSmall
ask "Folder widget, unconfigured: the default folder (gallery snapshot)" snapshot --kind SVWidgetKindNotesFolder \
  --family systemMedium
ask "Note widget: a note that is gone" timeline --kind SVWidgetKindNote --family systemSmall \
  --parameter "velloe://showNote?identifier=00000000-0000-4000-8000-000000000000"
ask "What the folder widget's intent offers" options --kind SVWidgetKindNotesFolder
