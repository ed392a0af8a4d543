#!/usr/bin/env bash
# A full installation through the window for each kind of login shell: the layout, the
# launcher's bytes and mode, the progress line, the completion message and status 0; then
# the launcher's first and second run under the real shell.
. "$(dirname "$0")/lib.sh"

n=0
while read -r -u 3 SHELL_value shell_value family runner; do
  n=$((n + 1))
  restage
  env=()
  [ "$SHELL_value" = - ] || env+=("SHELL=$SHELL_value")
  [ "$shell_value" = - ] || env+=("shell=$shell_value")
  home=$WD/home-$n
  install_through_window "home-$n" "${env[@]}"
  completes "$home"
  layout_built "$home"
  shell=$SHELL_value
  [ ${#shell} -ge 3 ] || shell=$shell_value
  expected_launcher "$shell" "$home" >"$T/expected"
  cmp -s "$T/expected" "$home/v" || {
    cat "$home/v" >&2
    fail "the launcher for ${env[*]} is not as expected"
  }
  case $family in
  csh) progress=$'\n csh/tcsh installation ...\n\n' ;;
  bash) progress=$'\n bash installation ...\n\n' ;;
  *) progress= ;;
  esac
  [ "$(cat "$T/stdout"; echo .)" = "$progress." ] || fail "standard output for ${env[*]}: $(cat "$T/stdout")"
  case $runner in
  -) [ "$(cd / && sh "$home/v")" = "Please install a csh/tcsh/bash shell!" ] ||
       fail "the notice launcher" ;;
  self) launcher_runs "$home" ;;
  *) launcher_runs "$home" "$runner" ;;
  esac
  pass "installed for ${env[*]}"
done 3<<'CASES'
/bin/csh            -          csh   self
/bin/tcsh           -          csh   self
/bin/bash           -          bash  self
/usr/local/bin/bash -          bash  /bin/bash
/bin/sh             -          other -
-                   /bin/csh   csh   self
ab                  /bin/tcsh  csh   self
/bin/zsh            /bin/bash  other -
CASES
