#!/usr/bin/env bash
# End-to-end comparison of tarvik and senvol with iconv, on every shape an
# export comes in.
#
#   bench/compare.sh [-n RUNS] [-c CPU] [-s BYTES] [-f FILES] [-l LEVELS] [-k] [BUILD_DIR]
#
# Builds the tools, make_input, run_timed and copy_only in BUILD_DIR (default
# build-bench, Release, -DVESK_BENCH=ON) and writes each shape: dense (CR LF
# lines of about 74 bytes of Cyrillic words), medium (lines of 40 to 200
# bytes of markup), export (lines of 40 to 80 bytes of markup around a few
# Cyrillic words, about 37% of the bytes above 7F), one line (the dense text
# without a break), three-byte (one line of dashes and typographic quotes,
# whose UTF-8 form is the longest), each about BYTES (default 64 MiB), in
# windows-1251 and in UTF-8; foreign (the export lines in UTF-8 with one word
# in ten of characters windows-1251 lacks, for senvol against iconv -t
# CP1251//TRANSLIT); and FILES small exports (default 2000) of 5 to 60
# lines. At each SIMD level of LEVELS (a comma-separated list of none,
# ssse3, avx2, avx512; default every level the processor has), held for
# both programs through VESK_SIMD and the C library's GLIBC_TUNABLES, it
# checks that the tools' output is exact, then runs ours and iconv in turn,
# RUNS pairs (default 7), both pinned to processor CPU (default the last one)
# with taskset, and prints for each shape and level the median times and
# the medians of the per-pair ratios iconv/ours, of wall time and of
# processor time (user + system), and the peak resident memory; then, per
# shape and level, the user and the system time a line of ours, of iconv
# and of the floor (cat writing the same output into a new file, at the
# first level); last the peak memory of the one-line shapes as a multiple
# of their input. On the small files it also times copy_only, linked as the
# tools are and converting nothing: the floor start-up and the kernel set
# for such a program, against iconv the same way. -k keeps the files.
set -euo pipefail
# The commands run in the caller's locale, as a user runs them (iconv's
# start-up depends on it, ours does not); the script's own tools in C.
if [ -n "${LC_ALL+set}" ]; then
  caller_locale=(LC_ALL="$LC_ALL")
  locale_name=$LC_ALL
else
  caller_locale=(-u LC_ALL)
  locale_name=${LANG:-C}
fi
export LC_ALL=C

runs=7
# By default the last processor this script may run on (taskset may have
# narrowed them, and nproc counts only those).
cpu=$(grep Cpus_allowed_list /proc/self/status | sed 's/.*[,-]//; s/.*\t//')
size=$((64 << 20))
files=2000
keep=0
levels=
while getopts "n:c:s:f:l:k" option; do
  case $option in
    n) runs=$OPTARG ;;
    c) cpu=$OPTARG ;;
    s) size=$OPTARG ;;
    f) files=$OPTARG ;;
    l) levels=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,30p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}

for tool in iconv taskset cmake; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

# The SIMD levels the processor has, the highest first: level 3 is AVX-512
# with byte permutes and compression (BW, VBMI, VBMI2).
has_flags() {
  local flag
  for flag; do grep -qw "$flag" /proc/cpuinfo || return 1; done
}
machine_levels=()
if [ "$(uname -m)" = x86_64 ]; then
  has_flags avx512bw avx512vbmi avx512_vbmi2 && machine_levels+=(avx512)
  has_flags avx2 && machine_levels+=(avx2)
  has_flags ssse3 && machine_levels+=(ssse3)
fi
machine_levels+=(none)
if [ -z "$levels" ]; then
  levels=("${machine_levels[@]}")
else
  IFS=, read -r -a levels <<< "$levels"
  for level in "${levels[@]}"; do
    case " ${machine_levels[*]} " in
      *" $level "*) ;;
      *) echo "compare.sh: no level '$level' here; this processor has: ${machine_levels[*]}" >&2; exit 2 ;;
    esac
  done
fi

# What the C library is told to leave out at each level, so that iconv and
# the C library's own routines in ours run at the same level as our steps.
no_avx512=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD
no_avx2=$no_avx512,-AVX2,-AVX,-FMA,-SSE4_1,-SSE4_2
tunables_for() {
  case $1 in
    avx512) echo "" ;;
    avx2) echo "glibc.cpu.hwcaps=$no_avx512" ;;
    ssse3) echo "glibc.cpu.hwcaps=$no_avx2" ;;
    none) echo "glibc.cpu.hwcaps=$no_avx2,-SSSE3" ;;
  esac
}
# The environment of both programs at a level, for env(1): the caller's
# GLIBC_TUNABLES and VESK_SIMD never count.
level_env=()
set_level() {
  local tunables
  tunables=$(tunables_for "$1")
  level_env=(-u GLIBC_TUNABLES -u VESK_SIMD "${caller_locale[@]}" VESK_SIMD="$1")
  [ -z "$tunables" ] || level_env+=(GLIBC_TUNABLES="$tunables")
}
# What a level is held with, for the report.
level_said() {
  local tunables
  tunables=$(tunables_for "$1")
  echo "VESK_SIMD=$1${tunables:+ GLIBC_TUNABLES=$tunables}"
}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j 6 --target tarvik senvol make_input run_timed copy_only >/dev/null
tarvik=$build/tarvik
senvol=$build/senvol
timed="taskset -c $cpu $build/bench/run_timed"

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-compare.XXXXXX")
case $work in *[[:space:]]*) echo "compare.sh: no blanks in TMPDIR, please" >&2; rm -rf "$work"; exit 2 ;; esac
cleanup() { if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
out=$work/out

fail() { echo "compare.sh: $*" >&2; exit 1; }

shapes=(dense medium export one-line three-byte)
# shape.xml in windows-1251, shape.utf8.xml what tarvik makes of it, and
# shape.nomark.xml the same without the mark (iconv takes no U+FEFF); for
# foreign, foreign.nomark.xml in UTF-8 and foreign.xml what senvol makes of it.
for shape in "${shapes[@]}"; do
  "$build/bench/make_input" "$shape" "$work/$shape.xml" "$work/$shape.utf8.xml" "$size" 2>/dev/null
  tail -c +4 "$work/$shape.utf8.xml" > "$work/$shape.nomark.xml"
done
"$build/bench/make_input" foreign "$work/foreign.xml" "$work/foreign.nomark.xml" "$size" 2>/dev/null

# The figures count only if the output is right, at every level.
check_shapes() {
  local shape
  for shape in "${shapes[@]}"; do
    env "${level_env[@]}" "$tarvik" "$work/$shape.xml" "$out" && cmp -s "$out" "$work/$shape.utf8.xml" ||
      fail "tarvik output differs on $shape at level $1"
    env "${level_env[@]}" "$senvol" "$work/$shape.nomark.xml" "$out" || fail "senvol failed on $shape at level $1"
    # What each tool writes, for the floor: writing the same bytes with cat.
    cp "$out" "$work/$shape.senvol.out"
    case $shape in
      dense | medium | export)
        cmp -s "$out" "$work/$shape.xml" || fail "senvol output differs on $shape at level $1"
        # Beyond the declaration line, ours and iconv's are the same bytes.
        iconv -f CP1251 -t UTF-8 "$work/$shape.xml" -o "$out.iconv"
        cmp -s <(tail -n +2 "$work/$shape.nomark.xml") <(tail -n +2 "$out.iconv") ||
          fail "tarvik and iconv differ on $shape"
        ;;
      *)
        # One line comes back with its break and the second, empty line.
        cmp -s "$out" <(cat "$work/$shape.xml"; printf '\r\n\r\n') ||
          fail "senvol output differs on $shape at level $1"
        ;;
    esac
  done
  env "${level_env[@]}" "$senvol" "$work/foreign.nomark.xml" "$out" && cmp -s "$out" "$work/foreign.xml" ||
    fail "senvol output differs on foreign at level $1"
  rm -f "$out" "$out.iconv"
}

mkdir "$work/small"
"$build/bench/make_input" small "$work/small" "$files" 2>/dev/null
for direction in ansi utf8; do
  for file in "$work/small/$direction"/*.xml; do
    echo "$file $work/small/out/$(basename "$file")"
  done > "$work/small/$direction.list"
done
mkdir "$work/small/out"
first=$(head -n 1 "$work/small/ansi.list" | cut -d' ' -f1)
for level in "${levels[@]}"; do
  set_level "$level"
  check_shapes "$level"
  env "${level_env[@]}" "$tarvik" "$first" "$out" &&
    cmp -s <(tail -c +4 "$out") "$work/small/utf8/$(basename "$first")" ||
    fail "tarvik output differs on a small file at level $level"
done

# Runs one command once on a fresh output; appends "wall user sys peak_kib"
# to its record. What the run before wrote goes to the disk first, so that
# its writing back does not slow this one down.
run_once() {
  local record=$1; shift
  rm -rf "$out" "$work/small/out"
  mkdir "$work/small/out"
  sync
  env "${level_env[@]}" $timed "$@" >> "$record"
}

# RUNS pairs of ours and iconv: measure NAME OURS... -- ICONV...
measure() {
  local name=$1; shift
  local ours=() peer=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  : > "$work/$name.ours"
  : > "$work/$name.iconv"
  for _ in $(seq "$runs"); do
    run_once "$work/$name.ours" "${ours[@]}"
    run_once "$work/$name.iconv" "${peer[@]}"
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }
# Column: wall or cpu (user + system) of each record line.
wall() { awk '{ print $1 }' "$1"; }
cpu_time() { awk '{ print $2 + $3 }' "$1"; }
# Median over the pairs of A's figure divided by B's in the same pair.
ratio() { paste -d' ' <($1 "$2") <($1 "$3") | awk '{ print $1 / $2 }' | median; }
peak_mib() { awk '{ print $4 }' "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }

# Every shape at each level; NAME.LEVEL holds its records.
for level in "${levels[@]}"; do
  set_level "$level"
  for shape in "${shapes[@]}"; do
    measure "$shape.tarvik.$level" "$tarvik" "$work/$shape.xml" "$out" -- \
      iconv -f CP1251 -t UTF-8 "$work/$shape.xml" -o "$out"
    measure "$shape.senvol.$level" "$senvol" "$work/$shape.nomark.xml" "$out" -- \
      iconv -f UTF-8 -t CP1251 "$work/$shape.nomark.xml" -o "$out"
  done
  measure "foreign.senvol.$level" "$senvol" "$work/foreign.nomark.xml" "$out" -- \
    iconv -f UTF-8 -t CP1251//TRANSLIT "$work/foreign.nomark.xml" -o "$out"
  measure "small.tarvik.$level" -l "$work/small/ansi.list" "$tarvik" {in} {out} -- \
    -l "$work/small/ansi.list" iconv -f CP1251 -t UTF-8 {in} -o {out}
  measure "small.senvol.$level" -l "$work/small/utf8.list" "$senvol" {in} {out} -- \
    -l "$work/small/utf8.list" iconv -f UTF-8 -t CP1251 {in} -o {out}
done
# The floors, at the first level: cat writing the tool's output, beside iconv
# again, and copy_only on the small files.
set_level "${levels[0]}"
for shape in "${shapes[@]}"; do
  measure "$shape.tarvik.floor" sh -c 'cat "$1" > "$2"' sh "$work/$shape.utf8.xml" "$out" -- \
    iconv -f CP1251 -t UTF-8 "$work/$shape.xml" -o "$out"
  measure "$shape.senvol.floor" sh -c 'cat "$1" > "$2"' sh "$work/$shape.senvol.out" "$out" -- \
    iconv -f UTF-8 -t CP1251 "$work/$shape.nomark.xml" -o "$out"
done
measure small.floor -l "$work/small/ansi.list" "$build/bench/copy_only" {in} {out} -- \
  -l "$work/small/ansi.list" iconv -f CP1251 -t UTF-8 {in} -o {out}

echo "vesk end-to-end comparison, $(date -u '+%Y-%m-%d %H:%M UTC'), $runs pairs, pinned to processor $cpu"
echo "machine: $(getconf _NPROCESSORS_ONLN) processors (this run may use $(nproc)), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "peer: $(iconv --version | head -n 1); the commands' locale: $locale_name"
echo "levels, each held for both programs:"
for level in "${levels[@]}"; do echo "  $level: $(level_said "$level")"; done
printf "share of the bytes above 7F:"
for shape in "${shapes[@]}" foreign; do
  printf " %s %s%%" "$shape" "$(awk -v all="$(stat -c %s "$work/$shape.xml")" \
    -v low="$(LC_ALL=C tr -d '\200-\377' < "$work/$shape.xml" | wc -c)" \
    'BEGIN { printf "%.0f", 100 * (all - low) / all }')"
done
echo
echo
printf "%-10s %-7s %9s %9s %11s %11s %10s %10s %s\n" shape tool "ours s" "iconv s" "wall ratio" "cpu ratio" \
  "ours MiB" "iconv MiB" level
for level in "${levels[@]}"; do
  for shape in dense medium export one-line three-byte small foreign; do
    for tool in tarvik senvol; do
      name=$shape.$tool.$level
      [ -e "$work/$name.ours" ] || continue
      printf "%-10s %-7s %9s %9s %10sx %10sx %10s %10s %s\n" "$shape" "$tool" \
        "$(wall "$work/$name.ours" | median)" "$(wall "$work/$name.iconv" | median)" \
        "$(ratio wall "$work/$name.iconv" "$work/$name.ours")" \
        "$(ratio cpu_time "$work/$name.iconv" "$work/$name.ours")" \
        "$(peak_mib "$work/$name.ours")" "$(peak_mib "$work/$name.iconv")" "$level"
    done
  done
done
echo "(foreign: senvol against iconv -t CP1251//TRANSLIT)"
echo "(ratios: iconv's time over ours, the median of the per-pair ratios; small: $files files, one process each)"
printf "the floor on small files, copy_only, linked as the tools and converting nothing: %s s, iconv %s s, wall %sx, cpu %sx\n" \
  "$(wall "$work/small.floor.ours" | median)" "$(wall "$work/small.floor.iconv" | median)" \
  "$(ratio wall "$work/small.floor.iconv" "$work/small.floor.ours")" \
  "$(ratio cpu_time "$work/small.floor.iconv" "$work/small.floor.ours")"

echo
echo "processor time per line (medians; user and system apart), ours, iconv's and the floor's (cat writing the same output):"
printf "%-10s %-7s %9s %13s %13s %13s %s\n" shape tool lines "ours usr/sys" "iconv usr/sys" "floor usr/sys" \
  level
per_line() { awk -v c="$2" -v n="$3" '{ print $c * 1e9 / n }' "$1" | median | awk '{ printf "%.0f", $1 }'; }
for level in "${levels[@]}"; do
  for shape in "${shapes[@]}"; do
    lines=$(($(wc -l < "$work/$shape.xml") + 1))
    for tool in tarvik senvol; do
      name=$shape.$tool.$level
      printf "%-10s %-7s %9s %13s %13s %13s %s\n" "$shape" "$tool" "$lines" \
        "$(per_line "$work/$name.ours" 2 "$lines")/$(per_line "$work/$name.ours" 3 "$lines")" \
        "$(per_line "$work/$name.iconv" 2 "$lines")/$(per_line "$work/$name.iconv" 3 "$lines")" \
        "$(per_line "$work/$shape.$tool.floor.ours" 2 "$lines")/$(per_line "$work/$shape.$tool.floor.ours" 3 "$lines")" \
        "$level"
    done
  done
done
echo "(ns a line; a shape of one line counts as one line)"

echo
echo "peak resident memory on one line, as a multiple of the input (level ${levels[0]}):"
for shape in one-line three-byte; do
  for tool in tarvik senvol; do
    input=$work/$shape.xml
    [ "$tool" = senvol ] && input=$work/$shape.nomark.xml
    rm -f "$out"
    peak=$(env "${level_env[@]}" $timed "${!tool}" "$input" "$out" | awk '{ print $4 }')
    awk -v shape="$shape" -v tool="$tool" -v k="$peak" -v b="$(stat -c %s "$input")" \
      'BEGIN { printf "  %-10s %-7s %6.1f MiB  %.2fx\n", shape, tool, k / 1024, k * 1024 / b }'
  done
done
