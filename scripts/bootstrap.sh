#!/usr/bin/env bash
# bootstrap.sh: set up corvane's build toolchain on Debian 12: build packages, a free-threaded CPython 3.13 with pip,
# pytest 8, the wheel build backend (scikit-build-core) and pyright.
#
# Usage:
#   scripts/bootstrap.sh                 bootstrap (if needed), then print the interpreter path
#   scripts/bootstrap.sh --print-python  the same, but stdout carries only the interpreter path, so
#                                        Makefiles can do  PY := $(shell scripts/bootstrap.sh --print-python)
#   scripts/bootstrap.sh --help
#
# What it does (every step is skipped when its result is already there, so a warm run takes well
# under a second and needs no network):
#   1. apt-get installs the Debian 12 packages the build needs (apt-get update runs only when one
#      of them is missing).
#   2. Builds CPython 3.13 free-threaded (--disable-gil, no PGO/LTO) from the plain upstream orig
#      tarball of the python3.13 *source* package of Debian 13 (trixie), installed under
#      $CORVANE_PY_PREFIX (default /opt/corvane/cpython-3.13t) -> $PREFIX/bin/python3.13t, with the
#      pip that the source tree bundles (--with-ensurepip=install: no registry).
#   3. Adds pip to an interpreter that an older bootstrap built without it, from the interpreter's
#      own bundled wheel (python -m ensurepip), not by a rebuild.
#   4. Installs pytest 8 with pluggy, iniconfig and packaging, and the build backend of the wheel
#      (scikit-build-core with pathspec and pyproject-metadata) from trixie's arch:all .debs
#      (unpacked with dpkg-deb -x, copied into the interpreter's site-packages), each set only
#      when it is missing. It also writes a $PREFIX/bin/pytest launcher.
#   5. Installs pyright (PYRIGHT_VERSION, the type checker of the stub tests) from the npm registry with
#      the machine's npm, under $CORVANE_STATE_DIR/pyright -> $CORVANE_STATE_DIR/pyright/bin/pyright.
#   6. Self-check: sys._is_gil_enabled() must be False.
#
# Trixie is reached only through a private apt configuration under $CORVANE_STATE_DIR/apt (its own
# sources list, lists and cache dirs). The system's apt state is never changed and no trixie
# package is installed system-wide. The mirror is read from the host's own apt sources, and apt
# checks signatures against the Debian archive keyring as usual.
#
# Progress lines ("bootstrap: ...") and all tool output go to stderr. Only the interpreter path
# goes to stdout.
#
# Environment:
#   CORVANE_PY_PREFIX      install prefix of the interpreter   (default /opt/corvane/cpython-3.13t)
#   CORVANE_STATE_DIR      private apt state, build dir, logs  (default /opt/corvane)
#   CORVANE_DEBIAN_MIRROR  Debian mirror URI (default: taken from the host's apt sources)
#   CORVANE_JOBS           parallel make jobs                  (default: nproc)
#
# Needs root for apt-get and /opt. Run as another user, it re-runs itself through sudo when
# there is work to do.
set -euo pipefail

PREFIX="${CORVANE_PY_PREFIX:-/opt/corvane/cpython-3.13t}"
STATE_DIR="${CORVANE_STATE_DIR:-/opt/corvane}"
JOBS="${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
PY="$PREFIX/bin/python3.13t"
TRIXIE=trixie
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
MARKER=.corvane-bootstrap   # file in $PREFIX that marks the prefix as ours (safe to replace)

# Debian 12 packages: the C++ build, libFuzzer (clang + its runtime), unpacking Debian sources,
# and the -dev libraries CPython's optional stdlib modules need. (Bookworm has no libmpdec-dev:
# _decimal uses CPython's bundled libmpdec.)
HOST_PACKAGES=(
  cmake ninja-build g++ make pkg-config libfmt-dev libgtest-dev
  clang libclang-rt-14-dev
  dpkg-dev xz-utils gpgv debian-archive-keyring
  libssl-dev zlib1g-dev libbz2-dev liblzma-dev libffi-dev libsqlite3-dev libreadline-dev
  libncurses-dev uuid-dev libgdbm-dev libgdbm-compat-dev
  nftables
)
# trixie's python3-pytest 8.x and what it depends on for Python >= 3.11 (exceptiongroup and
# tomli are only needed before 3.11).
PYTEST_DEBS=(python3-pytest python3-pluggy python3-iniconfig python3-packaging)
# trixie's python3-scikit-build-core, the wheel's build backend, and what it depends on for
# Python >= 3.11.
BACKEND_DEBS=(python3-scikit-build-core python3-pathspec python3-pyproject-metadata python3-packaging)
# The type checker of the stub tests, from the npm registry (its package holds all it runs: no
# download on first use).
PYRIGHT_VERSION=1.1.414
PYRIGHT_DIR="$STATE_DIR/pyright"
# Stdlib modules the project relies on. A build missing any of them is rejected.
REQUIRED_MODULES="threading subprocess socket selectors struct json gc"

PRINT_PYTHON=0
for arg in "$@"; do
  case "$arg" in
    --print-python) PRINT_PYTHON=1 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "bootstrap: error: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
  esac
done

# From here on stdout is stderr; fd 3 is the real stdout, for the interpreter path.
exec 3>&1 1>&2

log() { printf 'bootstrap: %s\n' "$*" >&2; }
die() { printf 'bootstrap: error: %s\n' "$*" >&2; exit 1; }

case "$PREFIX" in
  /?*) ;;
  *) die "CORVANE_PY_PREFIX must be an absolute path other than / (got '$PREFIX')" ;;
esac
PREFIX="${PREFIX%/}"; PY="$PREFIX/bin/python3.13t"

# ---------------------------------------------------------------------------------------------
# Checks (fast; used both for the warm path and after each step)
# ---------------------------------------------------------------------------------------------

missing_host_packages() {
  # Print the HOST_PACKAGES that are not installed, one a line.
  local -A installed=()
  local name status p
  while read -r name status; do
    [[ "$status" == installed ]] && installed["$name"]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${HOST_PACKAGES[@]}" 2>/dev/null || true)
  for p in "${HOST_PACKAGES[@]}"; do
    [[ -n "${installed[$p]:-}" ]] || echo "$p"
  done
}

probe() {
  # Run $PY once and check it is a free-threaded 3.13 with the required stdlib modules. On success
  # sets PROBE="<sys._is_gil_enabled()> <python version> <pytest> <pip> <scikit-build-core>", each
  # package by its version, or - when it does not import.
  PROBE=""
  [[ -x "$PY" ]] || return 1
  PROBE="$(env -u PYTHON_GIL "$PY" -I -c "
import sys, sysconfig, importlib
gil = sys._is_gil_enabled()   # read first: nothing imported yet can have turned the GIL on
assert sys.version_info[:2] == (3, 13), sys.version
assert sysconfig.get_config_var('Py_GIL_DISABLED') == 1, 'not a free-threaded build'
for m in '$REQUIRED_MODULES'.split():
    importlib.import_module(m)
def version(name):
    try:
        return importlib.import_module(name).__version__
    except ImportError:
        return '-'
print(gil, sys.version.split()[0], version('pytest'), version('pip'), version('scikit_build_core'))
" 2>/dev/null)" || { PROBE=""; return 1; }
}
# Field N of PROBE (1: the GIL, 2: python, 3: pytest, 4: pip, 5: scikit-build-core).
probed() { cut -d' ' -f"$1" <<<"$PROBE"; }
python_ok() { probe; }
pytest_ok() { probe && [[ "$(probed 3)" == 8* ]]; }
pip_ok() { probe && [[ "$(probed 4)" != - ]]; }
backend_ok() { probe && [[ "$(probed 5)" != - ]]; }
packages_ok() { probe && [[ "$(probed 3)" == 8* && "$(probed 4)" != - && "$(probed 5)" != - ]]; }

pyright_ok() {
  # The pinned version, read from its package file (no node start, no network).
  local pkg="$PYRIGHT_DIR/node_modules/pyright/package.json"
  [[ -x "$PYRIGHT_DIR/bin/pyright" && -r "$pkg" ]] \
    && grep -q "\"version\": *\"$PYRIGHT_VERSION\"" "$pkg"
}

all_ok() {
  [[ -z "$(missing_host_packages)" ]] && packages_ok && pyright_ok
}

finish() {
  packages_ok || die "self-check: $PY does not run, or lacks pytest 8, pip or scikit-build-core"
  local gil ver pyt pip skb
  read -r gil ver pyt pip skb <<<"$PROBE"
  [[ "$gil" == "False" ]] || die "self-check: sys._is_gil_enabled() is '$gil', expected False"
  if (( ! PRINT_PYTHON )); then
    log "self-check: sys._is_gil_enabled() -> $gil (CPython $ver, pytest $pyt, pip $pip, scikit-build-core $skb)"
    log "interpreter: $PY"
  fi
  printf '%s\n' "$PY" >&3
  exit 0
}

# Warm path: everything in place -> no lock, no root, no network.
if all_ok; then
  finish
fi

# ---------------------------------------------------------------------------------------------
# Slow path
# ---------------------------------------------------------------------------------------------

if (( EUID != 0 )); then
  command -v sudo >/dev/null || die "bootstrapping needs root (apt-get, $STATE_DIR) and sudo is not available"
  log "not root: re-running through sudo"
  exec 1>&3 3>&-
  exec sudo --preserve-env=CORVANE_PY_PREFIX,CORVANE_STATE_DIR,CORVANE_DEBIAN_MIRROR,CORVANE_JOBS \
    bash "$0" "$@"
fi

mkdir -p "$STATE_DIR" || die "cannot create $STATE_DIR"
# One bootstrap at a time (e.g. two make jobs both asking for the interpreter).
exec 9>"$STATE_DIR/bootstrap.lock"
if ! flock -n 9; then
  log "another bootstrap is running; waiting for it"
  flock 9
fi
if all_ok; then finish; fi   # it may have done the work meanwhile

export DEBIAN_FRONTEND=noninteractive
unset PYTHONPATH PYTHONHOME PYTHONSTARTUP PYTHONUSERBASE

WORK=""
# shellcheck disable=SC2317  # called through the trap
cleanup() { if [[ -n "$WORK" && -d "$WORK" ]]; then rm -rf "$WORK"; fi; }
trap cleanup EXIT
mkdir -p "$STATE_DIR/build" "$STATE_DIR/logs"
WORK="$(mktemp -d "$STATE_DIR/build/run.XXXXXX")"
chmod 755 "$WORK"   # apt downloads as user _apt into subdirectories

# --- 1. Host packages ------------------------------------------------------------------------
step_host_packages() {
  local missing
  mapfile -t missing < <(missing_host_packages)
  if (( ${#missing[@]} == 0 )); then
    log "host packages: all ${#HOST_PACKAGES[@]} installed"
    return
  fi
  log "host packages: installing ${missing[*]}"
  apt-get -q update || die "apt-get update failed (is the Debian mirror reachable?)"
  apt-get -q install -y --no-install-recommends "${missing[@]}" \
    || die "apt-get install failed for: ${missing[*]}"
  mapfile -t missing < <(missing_host_packages)
  (( ${#missing[@]} == 0 )) || die "still not installed after apt-get install: ${missing[*]}"
}

# --- Private apt configuration for trixie ------------------------------------------------------
host_codename() {
  local c=""
  # shellcheck disable=SC1091
  [[ -r /etc/os-release ]] && c="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  echo "${c:-bookworm}"
}

detect_mirror() {
  # The URI of the host's main Debian archive: the first enabled "deb" source whose suites
  # include the host's own codename (so not debian-security), from deb822 or classic files.
  if [[ -n "${CORVANE_DEBIAN_MIRROR:-}" ]]; then echo "${CORVANE_DEBIAN_MIRROR%/}"; return; fi
  local code f uri=""
  code="$(host_codename)"
  local deb822=() classic=()
  [[ -f /etc/apt/sources.list.d/debian.sources ]] && deb822+=(/etc/apt/sources.list.d/debian.sources)
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" && "$f" != /etc/apt/sources.list.d/debian.sources ]] && deb822+=("$f")
  done
  [[ -f /etc/apt/sources.list ]] && classic+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list; do [[ -f "$f" ]] && classic+=("$f"); done

  if (( ${#deb822[@]} )); then
    uri="$(awk -v code="$code" '
      function flush() {
        if (!found && uri != "" && enabled != "no" && index(" " types " ", " deb ") &&
            index(" " suites " ", " " code " ")) { print uri; found = 1 }
        types = suites = uri = ""; enabled = "yes"
      }
      BEGIN { enabled = "yes" }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        key = tolower($1); val = $0; sub(/^[^:]*:[ \t]*/, "", val); gsub(/[ \t]+/, " ", val)
        if (key == "types:") types = val
        else if (key == "suites:") suites = val
        else if (key == "enabled:") enabled = tolower(val)
        else if (key == "uris:") { split(val, u, " "); uri = u[1] }
      }
      END { flush() }' "${deb822[@]}")"
  fi
  if [[ -z "$uri" ]] && (( ${#classic[@]} )); then
    uri="$(awk -v code="$code" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == code) { print $i; exit }
      }' "${classic[@]}")"
  fi
  [[ -n "$uri" ]] || die "found no Debian '$code' mirror in /etc/apt/sources.list{,.d/*}; set CORVANE_DEBIAN_MIRROR"
  echo "${uri%/}"
}

check_keyring() {
  [[ -d "$WORK/gnupg" ]] || mkdir -m 700 "$WORK/gnupg"
  [[ -r "$KEYRING" ]] || die "$KEYRING is missing (package debian-archive-keyring)"
  # The trixie keys came to bookworm's keyring in 2023.3+deb12u1. Look for them when gpg is
  # here; in any case apt itself refuses an index it cannot verify.
  if command -v gpg >/dev/null; then
    if ! gpg --batch --homedir "$WORK/gnupg" --no-default-keyring --show-keys --with-colons "$KEYRING" 2>/dev/null \
         | grep -q '^uid:.*(13/trixie)'; then
      log "keyring lacks trixie's key: upgrading debian-archive-keyring (bookworm)"
      { apt-get -q update && apt-get -q install -y --only-upgrade debian-archive-keyring; } \
        || die "could not upgrade debian-archive-keyring"
      gpg --batch --homedir "$WORK/gnupg" --no-default-keyring --show-keys --with-colons "$KEYRING" 2>/dev/null \
        | grep -q '^uid:.*(13/trixie)' \
        || die "$KEYRING holds no Debian 13/trixie signing key; cannot verify trixie's archive"
    fi
  fi
}

APT_DIR="$STATE_DIR/apt"
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$APT_DIR/sources.list"
  -o Dir::Etc::sourceparts=/dev/null
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
  -o Dir::Etc::preferences=/dev/null
  -o Dir::Etc::preferencesparts=/dev/null
  -o Acquire::Languages=none
  -o Acquire::AllowInsecureRepositories=false
  -o APT::Get::AllowUnauthenticated=false
)
PRIVATE_APT_READY=0

setup_private_apt() {
  (( PRIVATE_APT_READY )) && return
  check_keyring
  local mirror
  mirror="$(detect_mirror)"
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  local want
  want="# corvane bootstrap: Debian $TRIXIE, for source and arch:all downloads only (never installed)
deb [signed-by=$KEYRING] $mirror $TRIXIE main
deb-src [signed-by=$KEYRING] $mirror $TRIXIE main"
  if [[ ! -f "$APT_DIR/sources.list" || "$(cat "$APT_DIR/sources.list")" != "$want" ]]; then
    printf '%s\n' "$want" >"$APT_DIR/sources.list"
    rm -f "$APT_DIR/lists/"*_dists_* 2>/dev/null || true   # lists of an older mirror/suite
  fi
  if ! compgen -G "$APT_DIR/lists/*_dists_${TRIXIE}_*Sources*" >/dev/null; then
    private_apt_update
  fi
  PRIVATE_APT_READY=1
}

private_apt_update() {
  log "private apt: updating $TRIXIE lists from $(detect_mirror)"
  apt-get -q "${APT_OPTS[@]}" update \
    || die "apt-get update for $TRIXIE failed (private config $APT_DIR/sources.list); see above"
}

private_apt_fetch() {
  # private_apt_fetch DIR apt-get-args...: run apt-get in DIR with the private config; when it
  # fails (e.g. lists too old, file gone from the mirror), refresh the lists once and retry.
  local dir="$1"; shift
  mkdir -p "$dir"
  id -u _apt >/dev/null 2>&1 && chown _apt "$dir"   # apt downloads as user _apt
  setup_private_apt
  if (cd "$dir" && apt-get -q "${APT_OPTS[@]}" "$@"); then return 0; fi
  log "private apt: '$*' failed; refreshing lists and retrying"
  private_apt_update
  (cd "$dir" && apt-get -q "${APT_OPTS[@]}" "$@") || die "private apt: '$*' failed"
}

# --- 2. Free-threaded CPython 3.13 ----------------------------------------------------------------
step_python() {
  if python_ok; then
    log "python: reusing $PY (CPython $(probed 2))"
    return
  fi
  if [[ -e "$PREFIX" && -n "$(ls -A "$PREFIX" 2>/dev/null)" && ! -e "$PREFIX/$MARKER" ]]; then
    die "$PREFIX exists, is not empty and was not made by this script; refusing to replace it (remove it or set CORVANE_PY_PREFIX)"
  fi
  [[ -x "$PY" ]] && log "python: $PY is there but unusable (not 3.13 free-threaded, or missing modules): rebuilding"

  local t0=$SECONDS dl="$WORK/src"
  log "python: downloading the $TRIXIE python3.13 source package"
  private_apt_fetch "$dl" source --download-only python3.13
  local origs=("$dl"/python3.13_*.orig.tar.xz)
  [[ ${#origs[@]} -eq 1 && -f "${origs[0]}" ]] || die "no python3.13 orig tarball among: $(ls "$dl")"
  local orig="${origs[0]}" ver
  ver="$(basename "$orig")"; ver="${ver#python3.13_}"; ver="${ver%.orig.tar.xz}"
  [[ "$ver" == 3.13.* ]] || die "the $TRIXIE python3.13 orig tarball is version '$ver', expected 3.13.x"
  log "python: unpacking CPython $ver ($(basename "$orig"))"
  tar -xJf "$orig" -C "$WORK"
  local srcdir
  srcdir="$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'Python-3.13*' | head -n1)"
  [[ -n "$srcdir" && -x "$srcdir/configure" ]] || die "unexpected layout in $(basename "$orig")"

  local logs="$STATE_DIR/logs"
  log "python: configure --disable-gil --prefix=$PREFIX (log: $logs/cpython-configure.log)"
  (cd "$srcdir" && ./configure --prefix="$PREFIX" --disable-gil --with-ensurepip=install \
      --without-system-libmpdec) >"$logs/cpython-configure.log" 2>&1 \
    || { tail -n 30 "$logs/cpython-configure.log" >&2; die "CPython configure failed (full log: $logs/cpython-configure.log)"; }

  log "python: configured in $((SECONDS - t0))s"
  log "python: make -j$JOBS (log: $logs/cpython-make.log)"
  make -C "$srcdir" -j"$JOBS" >"$logs/cpython-make.log" 2>&1 \
    || { tail -n 40 "$logs/cpython-make.log" >&2; die "CPython build failed (full log: $logs/cpython-make.log)"; }
  # CPython lists the optional extension modules it could not build; show them.
  local notes
  notes="$(grep -A3 -E 'necessary bits to build these optional modules|Following modules built successfully but were removed|Failed to build these modules|Could not build the ssl module' \
           "$logs/cpython-make.log" || true)"
  [[ -z "$notes" ]] || { log "python: note from the build:"; printf '%s\n' "$notes" >&2; }

  log "python: built in $((SECONDS - t0))s: $(grep -o 'Checked [0-9]* modules.*' "$logs/cpython-make.log" | tail -n1)"
  local stage="$WORK/stage"
  log "python: make install into a staging dir (log: $logs/cpython-install.log)"
  make -C "$srcdir" install DESTDIR="$stage" >"$logs/cpython-install.log" 2>&1 \
    || { tail -n 40 "$logs/cpython-install.log" >&2; die "CPython install failed (full log: $logs/cpython-install.log)"; }
  [[ -x "$stage$PREFIX/bin/python3.13t" ]] || die "make install produced no bin/python3.13t"
  touch "$stage$PREFIX/$MARKER"

  # Swap the new tree in only once it is complete.
  rm -rf "$PREFIX"
  mkdir -p "$(dirname "$PREFIX")"
  mv "$stage$PREFIX" "$PREFIX"
  python_ok || die "the new $PY is not a working free-threaded 3.13 with: $REQUIRED_MODULES"
  log "python: installed CPython $ver free-threaded in $PREFIX ($((SECONDS - t0))s)"
}

# --- 3. pip, from the interpreter's own bundled wheel ---------------------------------------------
# A fresh build has it (--with-ensurepip=install); this adds it to an interpreter built without it.
step_pip() {
  if pip_ok; then
    log "pip: reusing pip $(probed 4)"
    return
  fi
  log "pip: python -m ensurepip (the wheel bundled with CPython $(probed 2); no registry)"
  "$PY" -I -m ensurepip >"$STATE_DIR/logs/ensurepip.log" 2>&1 \
    || { tail -n 20 "$STATE_DIR/logs/ensurepip.log" >&2; die "ensurepip failed (full log: $STATE_DIR/logs/ensurepip.log)"; }
  pip_ok || die "pip does not import in $PY after ensurepip"
  log "pip: installed pip $(probed 4)"
}

# --- 4. pytest 8 and the build backend from trixie's arch:all packages --------------------------
install_debs() {
  # install_debs WHAT DEB...: download the .debs from trixie and copy their Python packages into
  # the interpreter's site-packages.
  local what="$1"; shift
  local dl="$WORK/debs-$what" root="$WORK/debroot-$what" site deb
  log "$what: downloading $* from $TRIXIE"
  private_apt_fetch "$dl" download "$@"
  for deb in "$dl"/*.deb; do
    [[ "$(dpkg-deb -f "$deb" Architecture)" == all ]] || die "$(basename "$deb") is not an arch:all package"
    dpkg-deb -x "$deb" "$root"
  done
  site="$("$PY" -I -c 'import sysconfig; print(sysconfig.get_path("purelib"))')"
  [[ -d "$root/usr/lib/python3/dist-packages" ]] || die "the $what .debs hold no usr/lib/python3/dist-packages"
  mkdir -p "$site"
  cp -a "$root/usr/lib/python3/dist-packages/." "$site/"
  "$PY" -I -m compileall -q -j0 "$site" >/dev/null || die "byte-compiling $site failed"
}

step_pytest() {
  if pytest_ok; then
    log "pytest: reusing pytest $(probed 3)"
    return
  fi
  install_debs pytest "${PYTEST_DEBS[@]}"
  cat >"$PREFIX/bin/pytest" <<EOF
#!$PY
import sys
from pytest import console_main
sys.exit(console_main())
EOF
  chmod 755 "$PREFIX/bin/pytest"
  pytest_ok || die "pytest 8 does not import in $PY after installing it"
  log "pytest: installed pytest $(probed 3)"
}

step_backend() {
  if backend_ok; then
    log "scikit-build-core: reusing scikit-build-core $(probed 5)"
    return
  fi
  install_debs scikit-build-core "${BACKEND_DEBS[@]}"
  backend_ok || die "scikit-build-core does not import in $PY after installing it"
  log "scikit-build-core: installed scikit-build-core $(probed 5)"
}

# --- 5. pyright from the npm registry ------------------------------------------------------------
step_pyright() {
  if pyright_ok; then
    log "pyright: reusing pyright $PYRIGHT_VERSION"
    return
  fi
  command -v npm >/dev/null || die "pyright needs Node.js and npm (install the nodejs and npm packages)"
  local stage="$WORK/pyright"
  log "pyright: npm install pyright@$PYRIGHT_VERSION (log: $STATE_DIR/logs/pyright-install.log)"
  npm install --prefix "$stage" --no-save --no-audit --no-fund "pyright@$PYRIGHT_VERSION" \
    >"$STATE_DIR/logs/pyright-install.log" 2>&1 \
    || { tail -n 20 "$STATE_DIR/logs/pyright-install.log" >&2; die "npm install pyright@$PYRIGHT_VERSION failed"; }
  mkdir -p "$stage/bin"
  # A launcher of our own: node_modules/.bin holds links that npm may rewrite.
  printf '#!/bin/sh\nexec node "%s/node_modules/pyright/index.js" "$@"\n' "$PYRIGHT_DIR" >"$stage/bin/pyright"
  chmod 755 "$stage/bin/pyright"
  rm -rf "$PYRIGHT_DIR"
  mv "$stage" "$PYRIGHT_DIR"
  pyright_ok || die "pyright $PYRIGHT_VERSION is not in place in $PYRIGHT_DIR after npm install"
  "$PYRIGHT_DIR/bin/pyright" --version >/dev/null || die "$PYRIGHT_DIR/bin/pyright does not run"
  log "pyright: installed pyright $PYRIGHT_VERSION in $PYRIGHT_DIR"
}

T0=$SECONDS
step_host_packages
step_python
step_pip
step_pytest
step_backend
step_pyright
log "done in $((SECONDS - T0))s"
finish
