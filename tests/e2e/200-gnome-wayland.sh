#!/usr/bin/env bash
# On GNOME's compositor, mutter, in Wayland mode with the installer on its XWayland: a whole
# installation through the window, input paced as a person's.
. "$(dirname "$0")/lib.sh"

on_wayland mutter
start_installer SHELL=/bin/bash
open_chooser
main_path_from_chooser home
pass "installed on GNOME's mutter in Wayland mode"
