#!/usr/bin/env bash
# On KDE's compositor, kwin_wayland, with its output scaled to 2 and X11 programs left to
# scale themselves, as Plasma leaves them by default and tells them by Xft.dpi (192) on its
# XWayland: the installer's window at twice its size, and a whole installation through it.
# screen: 2560x1600x24
. "$(dirname "$0")/lib.sh"

on_wayland kwin 2
desktop_dpi 192
start_installer SHELL=/bin/bash
size_near "$WIN" 320 180 "the installer window"
open_chooser
main_path_from_chooser home
pass "installed on KDE's kwin_wayland scaled to 2, the window $(at_scale 320) x $(at_scale 180)"
