# The package and the home on disk, sourced by lib.sh: snapshots to compare before and
# after, the package staged again, and the home an installation built with its launcher.

# snapshot DIR [SKIP]: a listing of DIR with every entry's type, mode, size and content
# digest, but for the contents of the file ./SKIP (a large one, whose digest would take
# seconds).
snapshot() {
  local skip=()
  [ -n "${2:-}" ] && skip=(! -path "./$2")
  (cd "$1" && find . -printf '%y %m %s %p -> %l\n' | sort &&
    find . -type f "${skip[@]}" -exec md5sum {} + | sort)
}

# snapshot_with_owners DIR: the snapshot of DIR, and every entry's owner and group.
snapshot_with_owners() { snapshot "$1" && (cd "$1" && find . -printf '%u:%g %p\n' | sort); }

# package_snapshot [LARGE]: the package in $WD, every entry with its type, mode, size, link
# and content digest, to compare byte for byte before and after. A large file _0/LARGE is
# not read: its inode, size and times, which any write or move changes, stand for it.
package_snapshot() {
  (cd "$WD" && snapshot _0 "${1:-}" && snapshot _1 && snapshot _2 &&
    if [ -n "${1:-}" ]; then stat -c '%i %s %Y %Z' "_0/$1"; fi)
}

# no_payload_in HOME: HOME holds none of the package (it is gone, or empty).
no_payload_in() {
  [ ! -e "$1" ] || [ -z "$(ls -A "$1")" ] || fail "$1 holds $(ls -A "$1" | tr '\n' ' ')"
  [ -z "$(cd "$WD" && ls -A | grep '^\.vortilan')" ] || fail "left in the working directory: $(ls -A "$WD")"
}

# nothing_beside HOME: no old home is left beside HOME, nor inside it.
nothing_beside() {
  local left
  left=$(ls -A "$(dirname "$1")" "$1" 2>/dev/null | grep vortilan-old)
  [ -z "$left" ] || fail "left beside or in $1: $left"
}

# payload_in_place: _0, _1, _2 are in $WD as staged.
payload_in_place() {
  local part
  for part in _0 _1 _2; do
    diff -r "$TOP/demo/$part" "$WD/$part" >/dev/null || fail "$part in the working directory changed"
  done
}

# use_working_dir NAME: starts the installer from $T/NAME (or from NAME when it is absolute)
# from now on, with the package there.
use_working_dir() {
  case $1 in /*) WD=$1 ;; *) WD=$T/$1 ;; esac
  mkdir -p "$WD"
  restage
}

# add_desktop_files: files a desktop leaves beside the package's own (._x, .DS_Store), which
# no SHA256SUMS lists. desktop_files_carried HOME: they came into HOME as they were; removed
# there, so that the layout then compares with the demo package.
add_desktop_files() { touch "$WD/_0/._x" "$WD/_1/.DS_Store"; }
desktop_files_carried() {
  [ -e "$1/system/._x" ] && [ -e "$1/public/.DS_Store" ] || fail "the files a desktop added were not carried"
  rm "$1/system/._x" "$1/public/.DS_Store"
}

# restage: a fresh demo package in $WD, for one more installation in the same test.
restage() { "$TOP/scripts/stage-demo.sh" "$WD"; }

# expected_launcher SHELL HOME: the launcher's exact text (HOME without quotes or "!").
expected_launcher() {
  case "$1" in
  *csh)
    printf '#!%s -f\n\nsetenv VORTILAN_HOME '\''%s'\''\n\n' "$1" "$2"
    printf 'if ( -e '\''%s/update/vortilan'\'' ) then\n' "$2"
    printf '   mv '\''%s/update/vortilan'\'' '\''%s'\''\n' "$2" "$2"
    printf '   chmod 755 '\''%s/vortilan'\''\nendif\n\n' "$2"
    printf ''\''%s/vortilan'\''\n\n# END\n' "$2" ;;
  *bash)
    printf '#!%s -f\n\nexport VORTILAN_HOME='\''%s'\''\n\n' "$1" "$2"
    printf 'if [ -e '\''%s/update/vortilan'\'' ]\nthen\n' "$2"
    printf '   mv '\''%s/update/vortilan'\'' '\''%s'\''\n' "$2" "$2"
    printf '   chmod 755 '\''%s/vortilan'\''\nfi\n\n' "$2"
    printf ''\''%s/vortilan'\''\n\n# END\n' "$2" ;;
  *) printf 'echo Please install a csh/tcsh/bash shell!\n' ;;
  esac
}

# layout_built HOME: system, public and update hold the demo package, the working
# directory no longer does, and the launcher is mode 755.
layout_built() {
  diff -r "$TOP/demo/_0" "$1/system" >/dev/null || fail "system does not hold _0"
  diff -r "$TOP/demo/_1" "$1/public" >/dev/null || fail "public does not hold _1"
  diff -r "$TOP/demo/_2" "$1/update" >/dev/null || fail "update does not hold _2"
  [ ! -e "$WD/_0" ] && [ ! -e "$WD/_1" ] && [ ! -e "$WD/_2" ] || fail "payload left behind"
  [ "$(stat -c %a "$1/v")" = 755 ] || fail "the launcher's mode is $(stat -c %a "$1/v")"
  [ "$(ls -A "$1" | sort | tr '\n' ' ')" = "public system update v " ] || fail "extra files in $1"
}

# launcher_runs HOME [SHELL]: the launcher, run from another working directory (by the
# given shell, or through its own interpreter line), starts the demo program with
# VORTILAN_HOME=HOME, moving it out of update on the first run; a second run starts it too.
launcher_runs() {
  local home=$1 run n
  for n in first second; do
    if [ $# -gt 1 ]; then run=$(cd / && "$2" "$home/v" 2>&1); else run=$(cd / && "$home/v" 2>&1); fi
    printf '%s\n' "$run" | grep -qxF "VORTILAN_HOME=$home" ||
      fail "$n run of the launcher said: $run"
    printf '%s\n' "$run" | grep -qxF "system: system.txt" || fail "$n run: $run"
    [ -x "$home/vortilan" ] && [ ! -e "$home/update/vortilan" ] || fail "$n run: program not moved"
  done
}
