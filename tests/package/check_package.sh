#!/usr/bin/env bash
# Checks the two ways to install: `cmake --install` into a scratch prefix and
# the Debian package made by `cpack -G DEB`, each run as the README's Install
# writes it, in a copy of the tree (only the prefix is a scratch one). As
# root the package is installed
# with dpkg, both programs are run from /usr/bin on the example files, the
# manual pages are looked up with man, and the package is removed again, so
# the machine is left as it was found.
#
# lintian must find nothing at error or warning level; its pedantic and
# informational tags are shown.
#
# Needs cmake, a C++ compiler, dpkg-dev (dpkg-shlibdeps), man-db, groff and
# lintian.
set -euo pipefail

src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
# The README's commands build in build/ of the tree they run in.
tree="$work/tree"
build="$tree/build"
prefix="$work/prefix"
package=vesk
installed_by_us=0
command -v lintian >/dev/null || { echo "check_package: needs lintian" >&2; exit 1; }

cleanup() {
  if [ "$installed_by_us" = 1 ]; then dpkg --purge "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_package: FAIL: $*" >&2
  exit 1
}
step() { echo "check_package: $*"; }

# Runs a command with its chatter kept aside, shown only when it fails.
quietly() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "$* failed"; }
}

# The release as CHANGELOG's newest entry has it; CMakeLists.txt must agree.
version="$(dpkg-parsechangelog -l "$src/CHANGELOG" -S Version)"
release_date="$(LC_ALL=C date -d "$(dpkg-parsechangelog -l "$src/CHANGELOG" -S Date |
                                    cut -d' ' -f2-4)" +%F)"
grep -q "^project(vesk VERSION $version " "$src/CMakeLists.txt" ||
  fail "CMakeLists.txt does not have the version $version of CHANGELOG"

# The manual pages must render with every warning on, here and through man,
# and carry the release's version and date.
check_page() {
  local page="$1" err text
  text="$(if [[ "$page" == *.gz ]]; then zcat "$page"; else cat "$page"; fi)"
  grep -qE "^\.TH [A-Z]+ 1 $release_date \"vesk $version\" " <<<"$text" ||
    fail "$page: $(grep '^\.TH' <<<"$text")"
  err="$(groff -ww -z -man <<<"$text" 2>&1 >/dev/null)"
  [ -z "$err" ] || fail "groff warns on $page: $err"
  err="$(LC_ALL=C.UTF-8 MANROFFOPT=-ww man -l "$page" 2>&1 >/dev/null)"
  [ -z "$err" ] || fail "man -l warns on $page: $err"
}

# Runs one program and demands exit status 0, silence and the expected bytes.
expect_conversion() {
  local program="$1" input="$2" expected="$3" out="$work/out" err="$work/err" status=0
  "$program" "$input" "$out" >"$err" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$program $input: exit status $status: $(cat "$err")"
  [ ! -s "$err" ] || fail "$program $input printed: $(cat "$err")"
  cmp "$out" "$expected" || fail "$program $input: output differs from $expected"
}

check_programs() {
  local bin="$1" pairs=0 in1251 utf8
  for in1251 in "$src"/examples/*-1251.xml; do
    [ -e "$in1251" ] || continue
    utf8="${in1251%-1251.xml}-utf8.xml"
    [ -e "$utf8" ] || continue
    expect_conversion "$bin/tarvik" "$in1251" "$utf8"
    expect_conversion "$bin/senvol" "$utf8" "$in1251"
    pairs=$((pairs + 1))
  done
  step "$bin: $pairs example pair(s) converted both ways"

  # A pair of our own, so the check has teeth even without examples.
  printf '<?xml version="1.0" encoding="windows-1251"?>\r\n<a>\xcf\xf0\xe8\xe2\xe5\xf2 \xb9\x97</a>\r\n' \
    >"$work/own-1251.xml"
  printf '\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\r\n<a>\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x84\x96\xe2\x80\x94</a>\r\n' \
    >"$work/own-utf8.xml"
  expect_conversion "$bin/tarvik" "$work/own-1251.xml" "$work/own-utf8.xml"
  expect_conversion "$bin/senvol" "$work/own-utf8.xml" "$work/own-1251.xml"

  # A failure: the installed program reports it in Russian and exits with 1.
  local status=0 err
  err="$("$bin/senvol" "$work/missing.xml" "$work/never.xml" 2>&1)" || status=$?
  [ "$status" = 1 ] || fail "$bin/senvol on a missing input: exit status $status"
  [ "$err" = "vesk: Файл не найден: $work/missing.xml" ] || fail "$bin/senvol said: $err"
  [ ! -e "$work/never.xml" ] || fail "$bin/senvol created its output after a failure"
}

# The README's blocks under Install: the first installs into a prefix, the
# second makes the package and installs it (its last line, as root, below).
. "$src/tests/e2e/readme_block"
install_block="$(readme_block "$src/README.md" '## Install' sh 1)"
package_block="$(readme_block "$src/README.md" '## Install' sh 2)"
grep -q -- '--prefix /usr/local$' <<<"$install_block" ||
  fail "the README's first Install block does not install into /usr/local: $install_block"
dpkg_line="$(grep '^dpkg -i ' <<<"$package_block")" ||
  fail "the README's second Install block has no dpkg -i: $package_block"
mkdir "$tree"
tar -C "$src" --exclude='./build*' --exclude=./.git -c . | tar -x -C "$tree"
readme() { (cd "$tree" && bash -ec "$1"); }

# Built with GoogleTest hidden, as where it is not installed: configuring
# says so in one line and leaves the tests out, and the programs, the pages
# and the package checked below are built all the same. The README's
# commands configure that build again and keep what it set.
step "building in $build, GoogleTest hidden"
quietly cmake -S "$tree" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_BUILD_TYPE=Release
said="$(grep -v '^-- ' "$work/log")" || true
[ "$said" = "GoogleTest not found: the tests are left out; the programs, the manual pages and the package are built" ] ||
  fail "configuring without GoogleTest said: $said"
quietly cmake --build "$build" -j "$(nproc)"
tests="$(ctest --test-dir "$build" -N | grep '^Total Tests:')" || true
[ "$tests" = "Total Tests: 0" ] || fail "without GoogleTest ctest finds: $tests"

step "the README's install into a prefix, here $prefix"
quietly readme "${install_block%/usr/local}$prefix"
files="$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
expected_files="bin/senvol
bin/tarvik
share/man/man1/senvol.1
share/man/man1/tarvik.1"
[ "$files" = "$expected_files" ] || fail "installed files are:
$files"
[ -x "$prefix/bin/tarvik" ] && [ -x "$prefix/bin/senvol" ] || fail "programs not executable"
check_page "$prefix/share/man/man1/tarvik.1"
check_page "$prefix/share/man/man1/senvol.1"
check_programs "$prefix/bin"

step "the README's package"
quietly readme "$(grep -v '^dpkg -i ' <<<"$package_block")"
debs=("$build"/${package}_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb="${debs[0]}"

contents="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)"
expected_contents="./usr/bin/senvol
./usr/bin/tarvik
./usr/share/doc/vesk/changelog.gz
./usr/share/doc/vesk/copyright
./usr/share/man/man1/senvol.1.gz
./usr/share/man/man1/tarvik.1.gz"
[ "$contents" = "$expected_contents" ] || fail "package holds:
$contents"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
description="$(field Description)"
[[ "$description" == "convert XML files between windows-1251 and UTF-8"$'\n'*tarvik*senvol* ]] ||
  fail "Description: $description"

# Only the C library, as dpkg-shlibdeps found it: the programs carry their
# own C++ run-time, which is cheaper to start than the shared one.
depends="$(field Depends)"
names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' | LC_ALL=C sort -u)"
[ "$names" = libc6 ] || fail "Depends should name the C library alone: $depends"
step "package $(basename "$deb"): Depends: $depends"

findings="$(lintian --fail-on error,warning --pedantic -I "$deb" 2>"$work/log")" ||
  fail "lintian: $findings$(cat "$work/log")"
step "lintian: nothing at error or warning level${findings:+; besides:
$findings}"

dpkg-deb -x "$deb" "$work/unpacked"
doc="$work/unpacked/usr/share/doc/vesk"
zcat "$doc/changelog.gz" | cmp - "$src/CHANGELOG" || fail "changelog.gz is not CHANGELOG"
# The licence text of the copyright file, its blank lines written as " .".
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
  cmp - <(tail -n +3 "$src/LICENSE") || fail "copyright does not hold the text of LICENSE"
grep -qx "Copyright: $(sed -n '1s/^Copyright (c) //p' "$src/LICENSE")" "$doc/copyright" ||
  fail "copyright does not name the holder of LICENSE"
check_page "$work/unpacked/usr/share/man/man1/tarvik.1.gz"
check_page "$work/unpacked/usr/share/man/man1/senvol.1.gz"

if [ "$(id -u)" != 0 ]; then
  step "skipped installing the package: dpkg -i needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  fail "$package is installed already; remove it before running this check"
fi
[ ! -e /usr/bin/tarvik ] && [ ! -e /usr/bin/senvol ] || fail "/usr/bin/tarvik or senvol exists already"

step "$dpkg_line"
installed_by_us=1
quietly readme "$dpkg_line"
check_programs /usr/bin
for tool in tarvik senvol; do
  page="$(man -w "$tool")" || fail "man -w $tool finds no page"
  [ "$page" = "/usr/share/man/man1/$tool.1.gz" ] || fail "man -w $tool gives $page"
  check_page "$page"
  shown="$(LC_ALL=C.UTF-8 MANWIDTH=100 man -P cat "$tool" 2>&1)" || fail "man $tool failed"
  grep -q "vesk: Вызов: $tool.exe file1.xml file2.xml" <<<"$shown" ||
    fail "man $tool does not show the usage message"
done

step "dpkg -r $package"
quietly dpkg -r "$package"
installed_by_us=0
[ ! -e /usr/bin/tarvik ] && [ ! -e /usr/share/man/man1/tarvik.1.gz ] || fail "files left after removal"
status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
case "$status" in
  "" | *not-installed) ;;
  *config-files) quietly dpkg --purge "$package" ;;
  *) fail "dpkg still has $package: $status" ;;
esac
step "all checks passed"
