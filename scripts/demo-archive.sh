#!/usr/bin/env bash
# Exports the Travel folder and two notes (one locked) of a store loaded with
# fixtures/demo-store.json into an archive package with velloe-archive, lists it, previews its
# notes with velloe-ziravaz (the first, the locked second one, the third) and imports it back.
#
#   scripts/demo-archive.sh STORE_DIR [BUILD_DIR]
#
# BUILD_DIR holds the built velloe-store, velloe-archive and velloe-ziravaz (default:
# $VELLOE_DEMO_BUILD_DIR, else build/release). The package is written into a temporary folder
# that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/demo-common.sh
demo_start demo-archive "$@"
velloe_archive=$(demo_program tools/velloe-archive/velloe-archive)
velloe_ziravaz=$(demo_program apps/velloe-ziravaz/velloe-ziravaz)
demo_listing

work=$(mktemp -d "${TMPDIR:-/tmp}/velloe-demo-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
package="$work/Demo.velloearchive"

travel=$(demo_lookup search modern folder "Travel")
groceries=$(demo_lookup url modern note "Weekly groceries" | sed 's/.*identifier=//')
locked=$(demo_lookup url modern note "" locked | sed 's/.*identifier=//')

demo_step "Export a folder and two notes (one locked)" "velloe-archive export $travel $groceries $locked --to $package" \
  "$velloe_archive" --store "$store" export "$travel" "$groceries" "$locked" --to "$package"
demo_step "List the package" "velloe-archive list $package" "$velloe_archive" list "$package"
demo_step "Preview the package (its first note)" "velloe-ziravaz file $package" \
  "$velloe_ziravaz" --store "$store" file "$package"
demo_step "Preview the next note (the locked one: it cannot be shown)" "velloe-ziravaz file $package --next" \
  "$velloe_ziravaz" --store "$store" file "$package" --next
demo_step "Preview the third note" "velloe-ziravaz file $package --next --next" \
  "$velloe_ziravaz" --store "$store" file "$package" --next --next
demo_step "Import the package back into the store" "velloe-archive import $package" \
  "$velloe_archive" --store "$store" import "$package"
