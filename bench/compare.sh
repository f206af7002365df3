#!/usr/bin/env bash
# End-to-end comparison of tarvik and senvol with iconv, uconv and cp.
#
#   bench/compare.sh [-n RUNS] [-s BYTES] [-k] [BUILD_DIR]
#
# Builds the tools and the input generator in BUILD_DIR (default
# build-bench, Release, -DVESK_BENCH=ON), writes a ~64 MiB windows-1251 XML
# export of CR LF lines (about half its bytes Cyrillic letters), its UTF-8
# form and a 64 MiB export on one single line, checks that the tools' output
# is exact, then runs every command in turn, RUNS rounds (default 7), and
# prints medians, the ratios peer/ours (median of the per-round ratios, so a
# machine that drifts during the run still compares fairly), the ratio to cp
# and the peak resident memory. -k keeps the scratch directory.
set -euo pipefail
export LC_ALL=C

runs=7
size=$((64 << 20))
keep=0
while getopts "n:s:k" option; do
  case $option in
    n) runs=$OPTARG ;;
    s) size=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}

for tool in iconv uconv cp /usr/bin/time cmake; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BENCH=ON >/dev/null
cmake --build "$build" -j --target tarvik senvol make_input >/dev/null
tarvik=$build/tarvik
senvol=$build/senvol

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-compare.XXXXXX")
case $work in *[[:space:]]*) echo "compare.sh: no blanks in TMPDIR, please" >&2; rm -rf "$work"; exit 2 ;; esac
cleanup() { if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

lines=$work/lines.xml            # windows-1251, CR LF lines
utf8_mark=$work/lines-utf8.xml   # what tarvik makes of it, with the mark
utf8=$work/lines-utf8-nomark.xml # the same without the mark: iconv takes no U+FEFF
one=$work/one-line.xml           # windows-1251, one line
one_utf8=$work/one-line-utf8.xml
out=$work/out

"$build/bench/make_input" "$lines" "$utf8_mark" "$one" "$size"
tail -c +4 "$utf8_mark" > "$utf8"

# The figures count only if the output is right.
"$tarvik" "$lines" "$out" && cmp -s "$out" "$utf8_mark" || { echo "tarvik output differs" >&2; exit 1; }
"$senvol" "$utf8_mark" "$out" && cmp -s "$out" "$lines" || { echo "senvol output differs" >&2; exit 1; }
# Beyond the declaration line, ours and iconv's are the same bytes.
iconv -f CP1251 -t UTF-8 "$lines" -o "$out.iconv"
"$tarvik" "$lines" "$out"
cmp -s <(tail -n +2 "$out") <(tail -n +2 "$out.iconv") || { echo "tarvik and iconv differ" >&2; exit 1; }
"$tarvik" "$one" "$one_utf8"
rm -f "$out" "$out.iconv"

# name|command, run with the output file last; every command writes a new file.
forward=(
  "tarvik|$tarvik $lines"
  "iconv|iconv -f CP1251 -t UTF-8 $lines -o"
  "uconv|uconv -f windows-1251 -t UTF-8 $lines -o"
  "cp|cp $lines"
)
reverse=(
  "senvol|$senvol $utf8"
  "iconv|iconv -f UTF-8 -t CP1251 $utf8 -o"
  "uconv|uconv -f UTF-8 -t windows-1251 $utf8 -o"
  "cp|cp $utf8"
)
one_line=(
  "tarvik|$tarvik $one"
  "iconv|iconv -f CP1251 -t UTF-8 $one -o"
)
one_line_back=("senvol|$senvol $one_utf8")

# Runs one command once; appends "seconds peak_kib" to its record.
run_once() {
  local record=$1 command=$2 start end peak
  rm -f "$out"
  start=$EPOCHREALTIME
  /usr/bin/time -o "$work/rss" -f "%M" $command "$out" >/dev/null
  end=$EPOCHREALTIME
  peak=$(tail -n 1 "$work/rss")
  awk -v a="$start" -v b="$end" -v p="$peak" 'BEGIN { printf "%.6f %d\n", b - a, p }' >> "$record"
}

# Rounds of every command of a set in turn, then one line a command.
measure() {
  local set=$1; shift
  local entries=("$@") round entry
  for round in $(seq "$runs"); do
    for entry in "${entries[@]}"; do
      run_once "$work/$set.${entry%%|*}" "${entry#*|}"
    done
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }

# Median over the rounds of A's time divided by B's in the same round.
ratio() { paste -d' ' "$1" "$2" | awk '{ print $1 / $3 }' | median; }

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

report() {
  local set=$1 ours=$2 input=$3
  shift 3
  local input_mib name
  input_mib=$(awk -v b="$(stat -c %s "$input")" 'BEGIN { printf "%.1f", b / 1048576 }')
  echo
  echo "$set: $(basename "$input"), $input_mib MiB, $runs rounds"
  printf "  %-7s %10s %14s %12s\n" command "median s" "peer/$ours" "peak MiB"
  for name in "$@"; do
    local times=$work/$set.$name
    local speed="-"
    [ "$name" != "$ours" ] && speed="$(ratio "$times" "$work/$set.$ours")x"
    printf "  %-7s %10s %14s %12s\n" "$name" "$(cut -d' ' -f1 "$times" | median)" "$speed" \
      "$(mib "$(cut -d' ' -f2 "$times" | sort -n | tail -n 1)")"
  done
  if [ -f "$work/$set.cp" ]; then
    echo "  $ours takes $(ratio "$work/$set.$ours" "$work/$set.cp")x the time of cp"
  fi
}

measure forward "${forward[@]}"
measure reverse "${reverse[@]}"
measure one_line "${one_line[@]}"
measure one_line_back "${one_line_back[@]}"

echo "vesk end-to-end comparison, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "peers: $(iconv --version | head -n 1); uconv $(uconv --version | head -n 1 | sed 's/^uconv //')"
report forward tarvik "$lines" tarvik iconv uconv cp
report reverse senvol "$utf8" senvol iconv uconv cp
report one_line tarvik "$one" tarvik iconv
report one_line_back senvol "$one_utf8" senvol

peak_kib=$(cut -d' ' -f2 "$work/one_line.tarvik" | sort -n | tail -n 1)
echo
echo "one-line peak: tarvik $(awk -v k="$peak_kib" -v b="$(stat -c %s "$one")" 'BEGIN { printf "%.2f", k * 1024 / b }')x the input"
echo "tarvik vs iconv: $(ratio "$work/forward.iconv" "$work/forward.tarvik")x faster;" \
  "senvol vs iconv: $(ratio "$work/reverse.iconv" "$work/reverse.senvol")x faster"
