#!/usr/bin/env bash
# The Windows programs under Wine beside the Linux build, on the same files.
#
#   bench/compare_wine.sh [-n RUNS] [-c CPU] [-s BYTES] [-a ARCH] [-p PEER] [-k] [LINUX_BUILD [WINDOWS_BUILD]]
#
# Builds tarvik and senvol for Linux in LINUX_BUILD (default build-bench,
# Release, -DVESK_BENCH=ON, which also gives make_input and run_timed) and
# for Windows in WINDOWS_BUILD (default build-windows with the windows
# preset's toolchain, or build-windows32 for -a win32), writes the dense and
# the medium shape (and the export shape where make_input knows it) of about
# BYTES (default 64 MiB) in windows-1251 and UTF-8, and checks that both
# builds write the same bytes. Then one Wine session is started for all runs
# (its server kept up), everything pinned to processor CPU (default the last
# one), and each tool runs RUNS pairs (default 5): the Linux program, then the
# Windows one under Wine. Wine's start is taken off: the median wall time of
# the Windows program on an empty file, measured in the same session. It
# prints for each shape and tool the medians of wall and processor time of
# both, and the median of the per-pair ratios of Wine's wall time (start
# taken off) over Linux's. -p PEER times the Linux programs of the build in
# PEER instead (say build-i686 for the 32-bit programs: -a win32 -p
# build-i686, after cmake --preset i686 && cmake --build --preset i686).
# -k keeps the files.
set -euo pipefail
export LC_ALL=C

runs=5
# By default the last processor this script may run on (taskset may have
# narrowed them, and nproc counts only those).
cpu=$(grep Cpus_allowed_list /proc/self/status | sed 's/.*[,-]//; s/.*\t//')
size=$((64 << 20))
arch=win64
keep=0
peer=
while getopts "n:c:s:a:p:k" option; do
  case $option in
    n) runs=$OPTARG ;;
    c) cpu=$OPTARG ;;
    s) size=$OPTARG ;;
    a) arch=$OPTARG ;;
    p) peer=$(cd "$OPTARG" && pwd) ;;
    k) keep=1 ;;
    *) sed -n '2,23p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case $arch in
  win64) preset=windows ;;
  win32) preset=windows32 ;;
  *) echo "compare_wine.sh: -a takes win64 or win32" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build-bench}
windows=${2:-$root/build-$preset}
# The caller's relative names: the runs go on in a scratch folder.
linux=$(realpath -m "$linux")
windows=$(realpath -m "$windows")
for tool in taskset cmake; do
  command -v "$tool" >/dev/null || { echo "compare_wine.sh: $tool is missing" >&2; exit 2; }
done

cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON >/dev/null
cmake --build "$linux" -j 6 --target tarvik senvol make_input run_timed >/dev/null
cmake -S "$root" -B "$windows" --preset "$preset" >/dev/null
cmake --build "$windows" -j 6 --target tarvik senvol >/dev/null
peer=${peer:-$linux}

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine.XXXXXX")
prefix=$work/prefix
wine=("$root/cmake/wine-run" "$arch" "$prefix")
cleanup() {
  taskset -c "$cpu" "${wine[@]}" --end-session >/dev/null 2>&1 || true
  if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "compare_wine.sh: $*" >&2; exit 1; }
timed="taskset -c $cpu $linux/bench/run_timed"

# The session and its server on the same processor as the runs.
taskset -c "$cpu" "${wine[@]}" --start-session || fail "no Wine session"

cd "$work"
shapes=()
for shape in dense medium export; do
  "$linux/bench/make_input" "$shape" "$shape.xml" "$shape.utf8.xml" "$size" 2>/dev/null || continue
  shapes+=("$shape")
  tail -c +4 "$shape.utf8.xml" > "$shape.nomark.xml"
  for tool in tarvik senvol; do
    input=$shape.xml
    [ "$tool" = senvol ] && input=$shape.nomark.xml
    "$peer/$tool" "$input" "linux.$tool.out"
    "${wine[@]}" "$windows/$tool.exe" "$input" "wine.$tool.out" </dev/null
    cmp -s "linux.$tool.out" "wine.$tool.out" || fail "$tool: the builds differ on $shape"
    rm -f "linux.$tool.out" "wine.$tool.out"
  done
done
: > empty.xml

median() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }

# Wine's start: the Windows program on an empty file, in this session.
for tool in tarvik senvol; do
  : > "start.$tool"
  for _ in $(seq $((runs * 2 + 1))); do
    $timed "${wine[@]}" "$windows/$tool.exe" empty.xml out </dev/null >> "start.$tool"
  done
done

# Runs one command once on a fresh output, appending "wall user sys peak" to
# RECORD; what the run before wrote goes to the disk first.
run_once() {
  local record=$1; shift
  rm -f out
  sync
  $timed "$@" </dev/null >> "$record"
}

for shape in "${shapes[@]}"; do
  for tool in tarvik senvol; do
    input=$shape.xml
    [ "$tool" = senvol ] && input=$shape.nomark.xml
    : > "$shape.$tool.linux"
    : > "$shape.$tool.wine"
    for _ in $(seq "$runs"); do
      run_once "$shape.$tool.linux" "$peer/$tool" "$input" out
      run_once "$shape.$tool.wine" "${wine[@]}" "$windows/$tool.exe" "$input" out
    done
  done
done

wall() { awk '{ print $1 }' "$1"; }
cpu_time() { awk '{ print $2 + $3 }' "$1"; }
echo "vesk under Wine beside Linux, $(date -u '+%Y-%m-%d %H:%M UTC'), $runs pairs, pinned to processor $cpu"
echo "machine: $(getconf _NPROCESSORS_ONLN) processors (this run may use $(nproc)), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Wine: $("${wine[@]}" --version 2>/dev/null || echo unknown), $arch; $(x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -n 1 || true)"
echo "Linux programs: $peer/tarvik, $(file -b "$peer/tarvik" 2>/dev/null | cut -d, -f1-2)"
for tool in tarvik senvol; do
  printf "Wine's start (%s.exe on an empty file): %s s wall, %s s processor\n" "$tool" \
    "$(wall "start.$tool" | median)" "$(cpu_time "start.$tool" | median)"
done
echo
printf "%-8s %-7s %10s %10s %12s %10s %10s %11s\n" shape tool "linux s" "wine s" "wine-start s" \
  "linux cpu" "wine cpu" "wall ratio"
for shape in "${shapes[@]}"; do
  for tool in tarvik senvol; do
    start=$(wall "start.$tool" | median)
    name=$shape.$tool
    ratio=$(paste -d' ' <(wall "$name.wine") <(wall "$name.linux") |
      awk -v s="$start" '{ print ($1 - s) / $2 }' | median)
    printf "%-8s %-7s %10s %10s %12s %10s %10s %10sx\n" "$shape" "$tool" \
      "$(wall "$name.linux" | median)" "$(wall "$name.wine" | median)" \
      "$(wall "$name.wine" | awk -v s="$start" '{ print $1 - s }' | median)" \
      "$(cpu_time "$name.linux" | median)" "$(cpu_time "$name.wine" | median)" "$ratio"
  done
done
echo "(wall ratio: Wine's wall time, its start taken off, over Linux's, the median of the per-pair ratios)"
