# What the test scripts share; sourced, from the top of the tree, by the
# scripts in scripts/ and bench/ (POSIX sh, bash too).

# Parallel jobs for builds and ctest: AMICI_JOBS, or every processor.
jobs=${AMICI_JOBS:-$(nproc 2>/dev/null || echo 2)}

have() { command -v "$1" >/dev/null 2>&1; }

# Whether the top of the tree is the top of a git checkout with a commit.
# The source tarball, unpacked, is not, even in a folder of another
# checkout: what needs the commit or its tracked files cannot run there.
git_checkout() {
  have git && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] &&
    git rev-parse --verify -q HEAD >/dev/null
}

# A suite that cannot run here says why on one line and exits with 77,
# the status that scripts/test-all counts as skipped; with
# AMICI_SKIP_REASON set, the reason also goes into that file for
# test-all's summary.
#   skip REASON...
skip() {
  echo "$(basename "$0"): skipped: $*" >&2
  if [ -n "${AMICI_SKIP_REASON-}" ]; then echo "$*" >"$AMICI_SKIP_REASON"; fi
  exit 77
}

# Skips unless every tool named is installed, naming the missing ones.
#   need_tools "apt-get install HINT" TOOL...
need_tools() {
  hint=$1
  shift
  missing=
  for tool in "$@"; do
    have "$tool" || missing="$missing $tool"
  done
  if [ -n "$missing" ]; then skip "not installed:$missing ($hint)"; fi
}

# The generator option for a new build directory: Ninja when it is
# installed, else CMake's default.  An existing build keeps its own.
#   cmake -S . -B DIR $(generator DIR) ...
generator() {
  if [ ! -f "$1/CMakeCache.txt" ] && have ninja; then echo "-GNinja"; fi
}

# The end-to-end test program is a program of this machine, built in
# build/; the Windows and cross suites run it against their own amici.
# Builds it when it is not there.
native_e2e_test() {
  if [ ! -x build/tests/amici_e2e_test ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DAMICI_BUILD_TESTS=ON
    cmake --build build -j "$jobs" --target amici_e2e_test
  fi
}

# Wine for a run of the Windows build: a prefix of its own, so that
# nothing depends on the user's, without the .NET and HTML engines that a
# console program never needs, and one server for the whole run, so that
# each start of a program takes milliseconds.  The first start fills the
# prefix, which takes seconds; it runs EXE in an empty folder.  The caller
# ends the server with wine_down, from its EXIT trap.
#   wine_up PREFIX EXE
wine_up() {
  WINEPREFIX=$1
  WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wine_empty=$(mktemp -d "${TMPDIR:-/tmp}/amici-wine-XXXXXX")
  (cd "$wine_empty" && wine "$2" >/dev/null 2>&1)
  rmdir "$wine_empty"
}
wine_down() { wineserver -k 2>/dev/null || true; }

# What amici lists of FILE, made with tr: one word a line, a word being a
# run of bytes other than tab, line feed, vertical tab, form feed, carriage
# return and space.
#   expected_listing FILE >WANT
expected_listing() {
  LC_ALL=C tr -s ' \t\n\v\f\r' '[\n*]' <"$1" | sed '/^$/d'
}

# Fails unless lintian finds no error or warning in the package DEB; its
# report is shown, informational tags included, which are allowed.
#   lintian_clean DEB
lintian_clean() {
  echo "== lintian $1"
  lintian_status=0
  lintian_report=$(lintian --display-info --fail-on error,warning "$1" 2>&1) ||
    lintian_status=$?
  [ -z "$lintian_report" ] || echo "$lintian_report"
  if [ "$lintian_status" -ne 0 ] || echo "$lintian_report" | grep -q '^[EW]: '; then
    echo "$(basename "$0"): lintian reports errors or warnings in $1 (status $lintian_status)" >&2
    return 1
  fi
}
