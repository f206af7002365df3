#!/usr/bin/env bash
# Runs both tools of a build for another processor on the generated inputs
# and holds what they make (output file, both streams, exit status) to what
# the native build makes of the same:
#
#   run.sh NATIVE_BUILD OTHER_BUILD [EMULATOR WORDS...]
#
# Each tool converts every input; senvol also converts what the native
# tarvik made of it (valid UTF-8 with every character at every place). A few
# runs that fail (arguments, names, a full device) compare the messages.
set -euo pipefail

# run LABEL RECORD TOOL ARGS...: one run of TOOL from the build LABEL
# (native or other) in its own directory; its streams and status go to
# RECORD.*.
run() {
  local label=$1 tool=$3
  local base=$work/results/$label/$2
  shift 3
  local status=0
  local -a command=("$native/$tool")
  if [ "$label" = other ]; then
    read -r -a command <<<"$emulator_words"
    command+=("$other/$tool")
  fi
  (cd "$work/$label" && exec "${command[@]}" "$@") \
    >"$base.stdout" 2>"$base.stderr" </dev/null || status=$?
  echo "$status" >"$base.status"
}

if [ "${1:-}" = --one ]; then
  # One input through both builds (the rest comes from the environment that
  # the main run exports).
  name=$2
  for label in native other; do
    run "$label" "$name.tarvik" tarvik "in/$name" "out/$name.tarvik"
    run "$label" "$name.senvol" senvol "in/$name" "out/$name.senvol"
  done
  cp "$work/native/out/$name.tarvik" "$work/chain/$name" 2>/dev/null || : >"$work/chain/$name"
  for label in native other; do
    run "$label" "$name.back" senvol "chain/$name" "out/$name.back"
  done
  exit 0
fi

if [ $# -lt 2 ]; then
  echo "usage: $0 NATIVE_BUILD OTHER_BUILD [EMULATOR...]" >&2
  exit 2
fi
native=$(cd "$1" && pwd)
other=$(cd "$2" && pwd)
shift 2
emulator_words="$*"
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-differential-XXXXXX")
trap '[ -n "${VESK_KEEP:-}" ] || rm -rf "$work"' EXIT
export native other emulator_words work

mkdir -p "$work/inputs" "$work/chain" "$work/results/native" "$work/results/other"
"$native/tests/differential/make_inputs" "$work/inputs"
for label in native other; do
  mkdir -p "$work/$label/out" "$work/$label/dir"
  ln -s "$work/inputs" "$work/$label/in"
  ln -s "$work/chain" "$work/$label/chain"
done

inputs=$(ls "$work/inputs" | wc -l)
ls "$work/inputs" | xargs -P "${VESK_JOBS:-4}" -n 1 bash "$0" --one

# Failures: usage, missing and unreadable inputs, outputs that cannot be
# made, a device that is full.
printf 'x\r\n' >"$work/small"
ln -s "$work/small" "$work/native/small"
ln -s "$work/small" "$work/other/small"
failures=(
  "no-arguments|"
  "one-argument|small"
  "three-arguments|small out/x out/y"
  "missing-input|missing.xml out/x"
  "input-is-a-directory|dir out/x"
  "output-in-a-missing-directory|small nowhere/x"
  "output-is-the-input|small small"
  "output-is-full|small /dev/full"
)
for entry in "${failures[@]}"; do
  read -r -a args <<<"${entry#*|}"
  for tool in tarvik senvol; do
    for label in native other; do
      run "$label" "${entry%%|*}.$tool" "$tool" "${args[@]}"
    done
  done
done

# Output files join the streams and statuses.
for label in native other; do
  for file in "$work/$label/out/"*; do
    [ -e "$file" ] && cp "$file" "$work/results/$label/$(basename "$file").file"
  done
done

runs=$(find "$work/results/native" -name '*.status' | wc -l)
# One line per run whose record differs (or exists in one build only).
diff -rq "$work/results/native" "$work/results/other" |
  sed -E 's|^Only in .*/results/[a-z]+: ||; s|.*/results/[a-z]+/([^ :]*).*|\1|; s|\.(file\|status\|stdout\|stderr)$||' |
  sort -u >"$work/differences" || true
differ=$(wc -l <"$work/differences")
if [ "$differ" -ne 0 ]; then
  sed -n 1,20p "$work/differences" >&2
  echo "differential: $differ of $runs runs differ from the native build's" >&2
  exit 1
fi
echo "differential: $runs runs on $inputs inputs, all as the native build's"
