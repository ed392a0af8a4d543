#!/usr/bin/env bash
# On KDE's compositor, kwin_wayland, with the installer on its XWayland: a whole
# installation through the window, input paced as a person's.
. "$(dirname "$0")/lib.sh"

on_wayland kwin
start_installer SHELL=/bin/bash
open_chooser
main_path_from_chooser home
pass "installed on KDE's kwin_wayland"
