#!/usr/bin/env bash
# Breaks the e-stop count in small ways, one at a time, each in a scratch copy (never the tree),
# and runs the exhaustive check's ctest cases against each: every mutant must be caught by one.
# Usage: test/machine_tarvo/e_stop_model_mutants.sh [mutant...]   (all of them by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/e_stop_mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
count=src/vardek_machine/machine_centre/machine_tarvo_e_stop_count
model=test/machine_tarvo/machine_tarvo_e_stop_model

# name@what it breaks@the text replaced@its replacement (in the count's source)
mutants=(
  "M1@a rise of the flag or a notification counts nothing@void EStopCount::PressShown() { ++counted_; }@void EStopCount::PressShown() {}"
  "M2@a reading asked as the recovery was sent is placed@if (read <= placed_after_read_) {@if (read < placed_after_read_) {"
  "M3@a recovery's request leaves the readings placed@  state_raised_ = false;\n  placed_after_read_ = kNoReadPlaced;@  state_raised_ = false;"
  "M4@an estop that outlasts the settle counts nothing@RecoveryEStopOutlasted(Clock::time_point now) {\n  ++counted_;@RecoveryEStopOutlasted(Clock::time_point now) {"
  "M5@a read all of the newest second known is taken to reach below it@if (oldest->time < newest) return fresh;@if (oldest->time <= newest) return fresh;"
  "M6@any reading other than estop ends the mark@if (read > raised_after_read_) state_raised_ = false;@state_raised_ = false;"
  "M7@a second is left at once@kSecondLeft = std::chrono::seconds(2);@kSecondLeft = std::chrono::seconds(0);"
  "M8@a rise of the flag marks the state raised@void EStopCount::PressShown() { ++counted_; }@void EStopCount::PressShown() {\n  ++counted_;\n  state_raised_ = true;\n  raised_after_read_ = power_reads_;\n}"
  "M9@a recovery in doubt lingers not at all@placed_from_ = now + recovery_linger_;@placed_from_ = Clock::time_point();"
  "M10@a log that shrinks stays known as it was@if (fresh.shows_less && fresh.entries.empty()) {@if (false) {"
  "M11@a press not recovered is not watched@watch.watched = state_raised_ || counted_ != recovered_;@watch.watched = state_raised_;"
)
profiles=(everything recoveries flags log_reads doubts in_doubt cleared_log old_packet linger)

build() {
  g++ -std=c++17 -O2 -I"$1/src" -I"$1/test/machine_tarvo" \
    "$1/$count.cpp" "$1/$model.cpp" "$1/${model}_test.cpp" \
    -lgtest -lgtest_main -pthread -o "$1/model_test"
}

wanted=("$@")
for mutant in "${mutants[@]}"; do
  IFS='@' read -r name what from to <<<"$mutant"
  if ((${#wanted[@]})) && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  dir="$scratch/$name"
  mkdir -p "$dir/$(dirname "$count")" "$dir/$(dirname "$model")"
  cp "$root/$count".{h,cpp} "$dir/$(dirname "$count")/"
  cp "$root/$model".{h,cpp} "$root/${model}_test.cpp" "$dir/$(dirname "$model")/"
  if ! FROM=$from TO=$to python3 - "$dir/$count.cpp" "$dir/$count.h" <<'PY'
import os, sys
source, header = sys.argv[1], sys.argv[2]
old, new = os.environ["FROM"].replace("\\n", "\n"), os.environ["TO"].replace("\\n", "\n")
for path in (source, header):
    text = open(path).read()
    if old in text:
        open(path, "w").write(text.replace(old, new, 1))
        sys.exit(0)
sys.exit(1)
PY
  then
    echo "$name: its text is not in the count any more"
    exit 1
  fi
  build "$dir"
  caught=()
  for profile in "${profiles[@]}"; do
    if ! "$dir/model_test" --gtest_filter="*/$profile" >"$dir/$profile.log" 2>&1; then
      caught+=("$profile")
    fi
  done
  if ((${#caught[@]})); then
    echo "$name ($what): caught by ${caught[*]}"
  else
    echo "$name ($what): NOT CAUGHT"
  fi
done
