#!/usr/bin/env bash
# On sway, a tiling Wayland compositor, with the installer on its XWayland: the file chooser
# floats over the installer window at its own size, as every dialog of the installer, and a
# whole installation goes through as on any desktop.
. "$(dirname "$0")/lib.sh"

on_wayland sway
start_installer SHELL=/bin/bash
open_chooser
# sway's own tree: the chooser is a floating container, focused, its window 490 x 380.
swaymsg -t get_tree >"$T/tree.json" || fail "swaymsg cannot read sway's tree"
jq -e --argjson id "$CHOOSER" '[.. | objects | select(.window? == $id)] | length == 1 and
  (.[0] | .type == "floating_con" and .focused and .window_rect.width == 490 and
  .window_rect.height == 380)' "$T/tree.json" >/dev/null ||
  fail "the file chooser does not float at its own size: $(jq -c --argjson id "$CHOOSER" \
    '.. | objects | select(.window? == $id) | {type, focused, rect, window_rect}' "$T/tree.json")"
pass "the file chooser floats at its own size"

main_path_from_chooser home
pass "installed on sway"
