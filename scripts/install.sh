#!/usr/bin/env bash
# install.sh: install the built _corvane_core, without its debug information, and its type stubs into an
# interpreter's site-packages.
#
# Usage:
#   scripts/install.sh PYTHON BUILD_DIR [CHECK...]
#
# Copies BUILD_DIR/python/_corvane_core<EXT_SUFFIX> with `strip --strip-debug` into PYTHON's
# site-packages (sysconfig's "platlib"): the code, data and symbols stay, the debug sections (nearly
# all of the built file) go. The new file replaces the old one by a rename, so a process that has
# the old one loaded keeps running on it. The type stubs (BUILD_DIR/python/_corvane_core/, a stub package)
# go beside it as site-packages/_corvane_core/, where type checkers look for them (PEP 561); the import
# still finds the extension, since a directory without __init__.py only counts when no module file of
# that name is there. The install holds a lock on the site-packages directory;
# a CHECK command given after the arguments runs once the file is in place, still under the lock,
# so that an install from another checkout cannot come between the install and its check. The
# check sees the built and the installed file in CORVANE_BUILT and CORVANE_INSTALLED.
set -euo pipefail

die() { printf 'install: error: %s\n' "$*" >&2; exit 1; }

[ $# -ge 2 ] || die "usage: scripts/install.sh PYTHON BUILD_DIR [CHECK...]"
py=$1 build=$2
shift 2

{ read -r site && read -r name; } < <("$py" -c 'import sysconfig as s
print(s.get_paths()["platlib"])
print("_corvane_core" + s.get_config_var("EXT_SUFFIX"))') || die "cannot query $py"
built="$build/python/$name"
stubs="$build/python/_corvane_core"
[ -f "$built" ] || die "$built is not built (run make build)"
[ -f "$stubs/__init__.pyi" ] || die "$stubs holds no stubs (run make build)"
[ -d "$site" ] || die "$py has no site-packages directory at $site"

exec 9<"$site"
flock 9
tmp="$site/.$name.$$.tmp"
tmp_stubs="$site/._corvane_core.$$.tmp"
trap 'rm -rf "$tmp" "$tmp_stubs"' EXIT
strip --strip-debug -o "$tmp" "$built"
mv -f "$tmp" "$site/$name"
# The stub package is swapped whole, so that no file of an older build stays behind.
cp -r "$stubs" "$tmp_stubs"
rm -rf "$site/_corvane_core"
mv "$tmp_stubs" "$site/_corvane_core"
printf 'install: %s (%s bytes; the build holds %s)\n' "$site/$name" "$(stat -c %s "$site/$name")" \
  "$(stat -c %s "$built")" >&2
printf 'install: %s/_corvane_core/ (type stubs: %s)\n' "$site" "$(cd "$site/_corvane_core" && echo *)" >&2

if [ $# -gt 0 ]; then
  CORVANE_BUILT=$(realpath "$built") CORVANE_INSTALLED="$site/$name" "$@"
fi
