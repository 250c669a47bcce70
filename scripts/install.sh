#!/usr/bin/env bash
# install.sh: install the wheel of _corvane_core that `make wheel` built into an interpreter's environment, with
# its pip.
#
# Usage:
#   scripts/install.sh PYTHON BUILD_DIR [CHECK...]
#
# Installs the one wheel in BUILD_DIR/wheel/ with `PYTHON -m pip install --force-reinstall` (offline: no
# index, no dependencies), into PYTHON's site-packages (sysconfig's "platlib"): the extension without its
# debug information, and its type stubs beside it as the stub package _corvane_core/ (PEP 561; the import
# still finds the extension, since a directory without __init__.py only counts when no module file of
# that name is there). From then on `pip list` shows it and `pip uninstall` removes it. pip writes new
# files in place of the old ones, so a process that has the old module loaded keeps running on it. A
# copy of the module that an older install put there without pip is removed first.
#
# The install holds a lock on the site-packages directory; a CHECK command given after the arguments
# runs once the wheel is installed, still under the lock, so that an install from another checkout
# cannot come between the install and its check. The check sees the built module, the installed one and
# the wheel in CORVANE_BUILT, CORVANE_INSTALLED and CORVANE_WHEEL.
set -euo pipefail

die() { printf 'install: error: %s\n' "$*" >&2; exit 1; }

[ $# -ge 2 ] || die "usage: scripts/install.sh PYTHON BUILD_DIR [CHECK...]"
py=$1 build=$2
shift 2

{ read -r site && read -r name; } < <("$py" -c 'import sysconfig as s
print(s.get_paths()["platlib"])
print("_corvane_core" + s.get_config_var("EXT_SUFFIX"))') || die "cannot query $py"
built="$build/python/$name"
wheels=("$build"/wheel/*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || die "$build/wheel/ holds no single wheel (run make wheel)"
wheel=${wheels[0]}
dist=${wheel##*/}
dist=${dist%%-*}
[ -d "$site" ] || die "$py has no site-packages directory at $site"
"$py" -m pip --version >/dev/null 2>&1 || die "$py has no pip (run scripts/bootstrap.sh)"

exec 9<"$site"
flock 9
if ! "$py" -m pip show -q "$dist" >/dev/null 2>&1; then
  rm -rf "${site:?}/$name" "$site/_corvane_core"
fi
t0=${EPOCHREALTIME/./}
"$py" -m pip install -q --force-reinstall --no-deps --no-index --disable-pip-version-check \
  --root-user-action=ignore "$wheel" \
  || die "pip install $wheel failed"
ms=$(( (${EPOCHREALTIME/./} - t0) / 1000 ))
printf 'install: %s by pip in %d.%03d s: %s (%s bytes; the build holds %s)\n' "${wheel##*/}" $((ms / 1000)) \
  $((ms % 1000)) "$site/$name" "$(stat -c %s "$site/$name")" "$(stat -c %s "$built")" >&2

if [ $# -gt 0 ]; then
  CORVANE_BUILT=$(realpath "$built") CORVANE_INSTALLED="$site/$name" CORVANE_WHEEL=$(realpath "$wheel") "$@"
fi
