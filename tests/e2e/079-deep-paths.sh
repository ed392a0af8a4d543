#!/usr/bin/env bash
# A package whose paths go past PATH_MAX (60 nested directories of 100-character names, some
# entries open to all, as a stick shows them; its SHA256SUMS listing every file) installs
# through the window on one file system, where its deep entries are closed to others in the
# home, and across file systems. On one file system, a hang-up once the parts are renamed
# and closed puts it all back, byte for byte and mode for mode: on a first installation no
# home is left, on a reinstall the old home is back as it was.
# cases: one-disk across
. "$(dirname "$0")/lib.sh"

case=${1:?a case: one-disk or across}

# deep_package: the demo package with a deep chain in _0 (directories of mode 755, a file of
# mode 666 every tenth level, one directory of mode 777 near the bottom) and one in _1 whose
# top is mode 777; in _2 a directory `hold` of mode 777 (looked in once closed, after the
# other parts are in the home and closed); SHA256SUMS of every file. Sets PACKAGE to its
# snapshot.
deep_package() {
  restage
  python3 - "$WD" <<'EOF' || fail "the deep package cannot be made"
import hashlib, os, sys
wd = sys.argv[1]
def chain(top, open_level):
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(60):
        name = '%02d' % level + 'n' * 98
        os.mkdir(name, dir_fd=fd)
        os.chmod(name, 0o777 if level == open_level else 0o755, dir_fd=fd)
        if level % 10 == 9:
            f = os.open('f', os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=fd)
            os.write(f, b'level %d\n' % level)
            os.close(f)
            os.chmod('f', 0o666, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    f = os.open('bottom', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(f, b'the bottom of ' + top.encode() + b'\n')
    os.close(f)
    os.close(fd)
chain(wd + '/_0', 55)
chain(wd + '/_1', 0)
os.mkdir(wd + '/_2/hold')
os.chmod(wd + '/_2/hold', 0o777)
open(wd + '/_2/hold/new', 'w').write('the new package\n')
sums = []
for part in ('_0', '_1', '_2'):
    for root, dirs, files, fd in os.fwalk(wd + '/' + part):
        for name in files:
            f = os.open(name, os.O_RDONLY, dir_fd=fd)
            data = os.read(f, 1 << 20)
            os.close(f)
            sums.append((os.path.relpath(root, wd) + '/' + name, hashlib.sha256(data).hexdigest()))
with open(wd + '/SHA256SUMS', 'w') as out:
    for path, digest in sorted(sums):
        out.write(digest + '  ' + path + '\n')
EOF
  PACKAGE=$(package_of "$WD" _0 _1 _2)
}

# package_of DIR NAME... [--closed]: every entry below DIR/NAME... (through directory
# descriptors: no path length limit) with its type, mode, size and content digest, each
# part under its own name; with --closed, the modes as installed (without write for group
# and others).
package_of() {
  python3 - "$@" <<'EOF'
import hashlib, os, stat, sys
args = sys.argv[1:]
closed = args[-1] == '--closed'
if closed:
    args = args[:-1]
top, parts = args[0], args[1:]
lines = []
for n, part in enumerate(parts):
    for root, dirs, files, fd in os.fwalk(top + '/' + part):
        rel = os.path.relpath(root, top + '/' + part)
        for name in dirs + files + ([] if rel != '.' else ['.']):
            st = os.stat(name, dir_fd=fd, follow_symlinks=False)
            mode = stat.S_IMODE(st.st_mode) & (~0o022 if closed else 0o7777)
            digest = ''
            if stat.S_ISREG(st.st_mode):
                f = os.open(name, os.O_RDONLY, dir_fd=fd)
                digest = hashlib.sha256(os.read(f, 1 << 20)).hexdigest()
                os.close(f)
            size = st.st_size if not stat.S_ISDIR(st.st_mode) else ''
            lines.append('%d %s/%s %o %s %s' % (n, rel, name, mode, size, digest))
print('\n'.join(sorted(lines)))
EOF
}

# hung_up COMMAND...: COMMAND (the answer that starts the installation) given, the installer's
# workers are held as they open _2/hold to close what it holds, all the parts renamed into
# the home and closed but that, and the installer is hung up on: it ends by the signal, with
# the package back in the working directory as it was and no sign of itself left there.
hung_up() {
  hold_workers_at "$WD/_2/hold"
  "$@"
  wait_until workers_held || fail "the installer did not reach the closing of _2/hold"
  [ -e "$home/system" ] && [ -e "$home/public" ] || fail "the parts are not in the home"
  kill -HUP "$PID"
  wait_until signal_taken || fail "the installer did not take the signal"
  let_workers_go
  [ "$(wait_exit)" = 129 ] || fail "the installer did not end by the hang-up"
  [ "$(package_of "$WD" _0 _1 _2)" = "$PACKAGE" ] ||
    fail "the package is not back byte for byte and mode for mode"
  [ -z "$(find "$WD" -mindepth 1 -maxdepth 1 ! -name '_[012]' ! -name SHA256SUMS ! -name inst)" ] ||
    fail "left in the working directory: $(ls -A "$WD")"
  grep -qF "put back:" "$T/stderr" || fail "standard error does not say what was put back"
  ! grep -qF "could not put back" "$T/stderr" || fail "not all was put back"
}

# installed HOME: the installation into HOME completes, and HOME holds the package closed to
# group and others, byte for byte.
installed() {
  completes "$1"
  [ "$(package_of "$1" system public update)" = "$(printf '%s\n' "$PACKAGE_CLOSED")" ] ||
    fail "$1 does not hold the package byte for byte, closed to others"
  [ -z "$(find "$1" -perm /022 ! -type l)" ] || fail "group or others may change entries in $1"
  [ ! -e "$WD/_0" ] && [ ! -e "$WD/_1" ] && [ ! -e "$WD/_2" ] || fail "the package was left behind"
}

if [ "$case" = across ]; then
  package_across
  deep_package
  PACKAGE_CLOSED=$(package_of "$WD" _0 _1 _2 --closed)
  install_through_window disk/inst SHELL=/bin/bash
  installed "$WD/disk/inst"
  pass "across file systems: a package past PATH_MAX installed whole, closed to others"
  exit 0
fi

home=$WD/inst
deep_package
start_installer SHELL=/bin/bash
choose_home inst
click_accept
click_install
dialog_says "Start VORTILAN installation?"
hung_up keys Return
[ ! -e "$home" ] || fail "the home is left: $(ls -A "$home")"
pass "one file system, a first installation hung up on once the parts are in the home: the package back, no home"

PACKAGE_CLOSED=$(package_of "$WD" _0 _1 _2 --closed)
install_through_window inst SHELL=/bin/bash
installed "$home"
pass "one file system: a package past PATH_MAX installed whole, closed to others"

deep_package
old=$(package_of "$home" . )
reinstall_asked inst
hung_up click_yes
[ "$(package_of "$home" .)" = "$old" ] || fail "the old home is not back as it was"
pass "one file system, a reinstall hung up on once the parts are in the home: the package and the old home back"
