#!/usr/bin/env bash
# ACLs count as modes do. An access ACL entry that lets the user nobody write the home's
# folder, or an empty home kept as it is, is refused at Install before anything changes,
# naming the entry. A default ACL that lets nobody write, on the home's folder (which the
# home made there takes) or on the package's parts (renamed into the home), installs, and
# nobody can make, rename, change or remove nothing of the installation, before and after
# the launcher's first run and what the program then makes in its home.
# cases: folder-access empty-home folder-default package-default
. "$(dirname "$0")/lib.sh"

# nobody_cannot_change HOME: as nobody, no entry of HOME can be renamed or removed, no file
# written, nothing made in any of its directories.
nobody_cannot_change() {
  local entry
  while IFS= read -r -d '' entry; do
    if [ -d "$entry" ]; then
      as_user nobody touch "$entry/nobody" 2>/dev/null && fail "nobody made a file in $entry"
      as_user nobody mkdir "$entry/nobody.d" 2>/dev/null && fail "nobody made a directory in $entry"
    else
      echo nobody | as_user nobody tee -a "$entry" >/dev/null 2>&1 && fail "nobody wrote to $entry"
    fi
    [ "$entry" = "$1" ] && continue
    as_user nobody mv "$entry" "$entry.nobody" 2>/dev/null && fail "nobody renamed $entry"
    as_user nobody rm -rf "$entry" 2>/dev/null
    [ -e "$entry" ] || fail "nobody removed $entry"
  done < <(find "$1" -print0)
}

# the_program_writes HOME: what the program may make in its home later, as its user: a file
# in the home and in each part, a directory in update with a file in it.
the_program_writes() {
  local dir
  for dir in "$1" "$1/system" "$1/public" "$1/update"; do echo later >"$dir/later"; done
  mkdir "$1/update/cache" && echo later >"$1/update/cache/later"
}

# installs_closed HOME: installed into HOME through the window, and nobody can change
# nothing of it, before and after the launcher's first run and what the program makes then.
installs_closed() {
  install_pressed "$1" answer Return
  completes "$1"
  layout_built "$1"
  nobody_cannot_change "$1"
  launcher_runs "$1"
  the_program_writes "$1"
  nobody_cannot_change "$1"
}

# refused_naming HOME DIR ENTRY: Install is refused before the question, naming DIR and its
# ACL ENTRY of nobody's, on the screen and on standard error; nothing changed.
refused_naming() {
  local why="$2 may be changed by other users: the user nobody may write to it (ACL entry $3)."
  local before package
  before=$(snapshot "$T/shared")
  package=$(package_snapshot)
  install_pressed "$1"
  dialog_says "Please choose another installation HOME!  $why"
  answer Return
  no_dialog
  still_running
  grep -qxF "vortilan-installer: Please choose another installation HOME! $why" "$T/stderr" ||
    fail "standard error does not say why $1 is refused: $(cat "$T/stderr")"
  [ "$before" = "$(snapshot "$T/shared")" ] || fail "$T/shared changed"
  [ "$package" = "$(package_snapshot)" ] || fail "the package changed"
  payload_in_place
}

mkdir -m 755 "$T/shared"
case ${1:-} in
folder-access)
  setfacl -m u:nobody:rwx "$T/shared" || fail "cannot set an ACL in $T"
  refused_naming "$T/shared/inst" "$T/shared" user:nobody:rwx
  pass "a home's folder that nobody may write through an ACL entry: refused, naming the entry" ;;
empty-home)
  mkdir -m 755 "$T/shared/inst"
  setfacl -m u:nobody:rwx "$T/shared/inst" || fail "cannot set an ACL in $T"
  refused_naming "$T/shared/inst" "$T/shared/inst" user:nobody:rwx
  pass "an empty home that nobody may write through an ACL entry: refused, naming the entry" ;;
folder-default)
  setfacl -d -m u:nobody:rwx "$T/shared" || fail "cannot set an ACL in $T"
  installs_closed "$T/shared/inst"
  getfacl -cp "$T/shared/inst" 2>/dev/null | grep -q '^default:user:nobody:r-x' ||
    fail "the home's default ACL is not kept for reading: $(getfacl -cp "$T/shared/inst")"
  pass "a home made in a folder whose default ACL lets nobody write: nobody can change nothing of it" ;;
package-default)
  setfacl -d -m u:nobody:rwx "$WD/_0" "$WD/_1" "$WD/_2" || fail "cannot set an ACL in $T"
  installs_closed "$T/shared/inst"
  pass "parts whose default ACLs let nobody write, renamed: nobody can change nothing of the home" ;;
esac
