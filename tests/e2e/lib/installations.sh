# Installations through the window, sourced by lib.sh: the runs that tests repeat, from the
# start of the installer to the question answered, and the completion message.

# install_through_window NAME [VAR=VALUE...]: starts the installer, chooses $WD/NAME as the
# home, accepts, presses Install and answers Yes to the question.
install_through_window() {
  local name=$1
  shift
  start_installer "$@"
  choose_home "$name"
  click_accept
  install_and_confirm
}

# install_pressed NAME [ANSWER...]: starts the installer (SHELL=/bin/bash), chooses NAME (as
# choose_home takes it) as the home, accepts the terms and presses Install; with ANSWER, a
# command (answer Return, or a hold around the key that sets the installation going), waits
# for the question that starts the installation and answers it with ANSWER, whose status it
# returns.
install_pressed() {
  local name=$1
  shift
  start_installer SHELL=/bin/bash
  choose_home "$name"
  click_accept
  click_install
  [ $# -gt 0 ] || return 0
  dialog_says "Start VORTILAN installation?"
  "$@"
}

# install_and_confirm_early: presses Install and answers Yes with Return, without waiting
# for the question to go (it goes when the installer next draws, which may be during a copy).
install_and_confirm_early() {
  click_install
  dialog_says "Start VORTILAN installation?"
  keys Return
}

# reinstall_asked NAME: starts the installer, chooses the existing home $WD/NAME by Return,
# accepts, presses Install, answers Yes and waits for the explicit question to replace it
# (then DLG).
reinstall_asked() {
  start_installer SHELL=/bin/bash
  choose_home_by_return "$1"
  click_accept
  install_and_confirm
  dialog_says "$WD/$1 already exists.  The installation will delete it with everything in it.  Delete it and install VORTILAN?"
}

# install_and_confirm: presses Install and answers Yes (Return) to the question.
install_and_confirm() {
  click_install
  dialog_says "Start VORTILAN installation?"
  answer Return
}

# main_path_from_chooser NAME: the rest of an installation by the main path, from the open
# file chooser (the installer started with SHELL=/bin/bash): $WD/NAME typed, accepted with
# OK, the terms accepted, Install, Yes; the completion message, status 0, the layout and the
# launcher, which runs.
main_path_from_chooser() {
  local home=$WD/$1
  type_in_chooser "$1"
  close_chooser 367 357 OK
  accept_terms
  install_and_confirm
  completes "$home"
  layout_built "$home"
  expected_launcher /bin/bash "$home" | cmp -s - "$home/v" || fail "the launcher is not as expected"
  launcher_runs "$home"
}

# completes HOME [SHOWN]: the completion message names HOME/v (or SHOWN, where OCR cannot
# read all of HOME), and closing it ends the installer with status 0.
completes() {
  if [ $# -gt 1 ]; then
    dialog_says "VORTILAN installation has completed.  To launch the program:"
    dialog_also_says "$2"
  else
    dialog_says "VORTILAN installation has completed.  To launch the program: $1/v &"
  fi
  answer Return
  [ "$(wait_exit)" = 0 ] || fail "exit status after the installation"
}
