#!/usr/bin/env bash
# What the user agreed to is what is done: files of the user's that land in the chosen home
# while the question is up (a download or a sync finishing) are never offered for deletion.
# The installation finds the home changed, refuses it as a directory of other files, keeps
# the files and the package byte for byte, says on standard error what changed, and leaves
# the window open; Install then looks again.
. "$(dirname "$0")/lib.sh"

# user_files DIR: the user's own files appear in DIR.
user_files() {
  mkdir -p "$1/photos"
  echo "Chapter one" >"$1/thesis.txt"
  head -c 20000 /dev/urandom >"$1/photos/a.jpg"
}

refusal="Please choose another installation HOME!  $WD/docs holds files that are not a VORTILAN installation."
for case in "an empty directory" "a new name"; do
  restage
  rm -rf "$WD/docs"
  package=$(package_snapshot)
  start_installer SHELL=/bin/bash
  if [ "$case" = "an empty directory" ]; then
    mkdir "$WD/docs"
    choose_home_by_return docs
  else
    choose_home docs
  fi
  click_accept
  click_install
  dialog_says "Start VORTILAN installation?"
  user_files "$WD/docs"
  files=$(snapshot "$WD/docs")
  answer Return
  dialog_says "$refusal"
  answer Return
  no_dialog
  still_running
  [ "$files" = "$(snapshot "$WD/docs")" ] || fail "$case: the user's files changed"
  [ "$package" = "$(package_snapshot)" ] || fail "$case: the package changed"
  nothing_beside "$WD/docs"
  grep -q "$WD/docs was .* when Install was pressed and now is a directory of other files; nothing was changed" "$T/stderr" ||
    fail "$case: standard error does not say what changed: $(cat "$T/stderr")"
  # Install again makes a new plan from a new look: the same refusal, at once.
  click_install
  dialog_says "$refusal"
  answer Return
  still_running
  [ "$files" = "$(snapshot "$WD/docs")" ] || fail "$case: the user's files changed on the second Install"
  kill "$PID"
  wait_exit >/dev/null
  pass "$case chosen, the user's files landing there while the question is up: refused, kept byte for byte"
done
