#!/usr/bin/env bash
# make eval: generate the standard synthetic sets in the build tree when they
# are missing, then evaluate them and the real photos next to the repository.
#   usage: bash tools/make_eval.sh BUILD_DIR
set -u

build=${1:?usage: bash tools/make_eval.sh BUILD_DIR}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
qorim=$build/tools/qorim/qorim
if [ ! -x "$qorim" ]; then
  echo "make_eval: $qorim not built" >&2
  exit 2
fi
jobs=$(nproc 2>/dev/null || echo 2)
sets=$build/eval
mkdir -p "$sets" || exit 2
start=$(date +%s)

renderer=$("$qorim" synth --renderer-version) || exit 2

# name seed count preset size: fixed forever, so results stay comparable.
# A set is kept while its stamp says the same renderer drew it with the
# same options.
generate() {
  local name=$1 seed=$2 count=$3 preset=$4 size=$5
  local dir=$sets/$name
  local stamp
  stamp=$(printf 'renderer %s\nseed %s count %s preset %s size %s jpeg 0' "$renderer" "$seed" "$count" "$preset" "$size")
  if [ -f "$dir/labels.tsv" ] && [ "$(cat "$dir/synth.txt" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  echo "generating $name: $count frames, preset $preset, $size, seed $seed (renderer $renderer)"
  # The set is ours, in the build tree: replace a stale or half-written one.
  "$qorim" synth --out "$dir" --count "$count" --seed "$seed" --preset "$preset" \
    --size "$size" --jobs "$jobs" --force || return 1
}
generate realistic 20261 300 realistic 1280x720 || exit 1
generate hard 20262 200 hard 1280x720 || exit 1
# No plate at all: every plate read there is a false one.
generate negative 20263 200 negative 1280x720 || exit 1
# One plate near the camera, embossed and turned; and plates far away.
generate closeup 20264 150 closeup 1280x720 || exit 1
generate far 20265 150 far 1280x720 || exit 1

patterns=()
if [ -f "$repo/data/patterns/plates.pkg" ]; then
  patterns=(--patterns "$repo/data/patterns/plates.pkg")
else
  # Figures without a package would only measure that nothing is read.
  echo "make_eval: no data/patterns/plates.pkg; run make patterns first" >&2
  exit 2
fi

names=(realistic hard negative closeup far)
dirs=("$sets/realistic" "$sets/hard" "$sets/negative" "$sets/closeup" "$sets/far")
real=${QORIM_SHARED_DIR:-$repo/../shared}/eval-dev
if [ -f "$real/labels.tsv" ]; then
  names+=(eval-dev)
  dirs+=("$real")
else
  echo "make_eval: $real not found; real photos skipped"
fi

# The sets are independent: evaluate them side by side, each reading several
# frames at once (one thread per frame: the figures do not depend on it).
per_set=$(( jobs / ${#names[@]} > 0 ? jobs / ${#names[@]} : 1 ))
pids=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  # Each run's pictures replace the last run's.
  rm -rf "$sets/$name-failures"
  "$qorim" eval "${dirs[$i]}" "${patterns[@]}" --failures "$sets/$name-failures" \
    --json-file "$sets/$name.json" --force --jobs 1 --images "$per_set" \
    >"$sets/$name-report.txt" 2>"$sets/$name-stderr.txt" &
  pids+=($!)
done

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  wait "${pids[$i]}"
  rc=$?
  echo
  echo "== $name (${dirs[$i]})"
  cat "$sets/$name-stderr.txt" >&2
  cat "$sets/$name-report.txt"
  if [ $rc -ne 0 ]; then
    echo "make_eval: qorim eval failed for $name (status $rc)" >&2
    status=1
  fi
done

# The plate search alone: boxed plates some candidate covers.
boxed=${QORIM_SHARED_DIR:-$repo/../shared}/eval-real-boxed
search_names=(realistic hard)
search_dirs=("$sets/realistic" "$sets/hard")
if [ -f "$boxed/boxes.tsv" ]; then
  search_names+=(eval-real-boxed)
  search_dirs+=("$boxed")
fi
if [ ${#patterns[@]} -gt 0 ]; then
  for i in "${!search_names[@]}"; do
    name=${search_names[$i]}
    echo
    echo "== plate search, $name (${search_dirs[$i]})"
    if ! "$qorim" eval --candidates "${search_dirs[$i]}" "${patterns[@]}" --jobs "$jobs" \
         --json-file "$sets/$name-candidates.json" --force >"$sets/$name-candidates.txt"; then
      echo "make_eval: qorim eval --candidates failed for $name" >&2
      status=1
    fi
    cat "$sets/$name-candidates.txt"
  done
fi

# Character accuracy on renderings of a font the default package was not
# taught (data/README.md), through the engine's glyph road.
heldout=/usr/share/fonts/opentype/inter/Inter-Regular.otf
if [ ${#patterns[@]} -gt 0 ] && [ -f "$heldout" ]; then
  echo
  echo "== characters, held-out font $(basename "$heldout")"
  "$qorim" char "${patterns[@]}" --eval-font "$heldout" | tail -n 3
fi
# And on the plate typeface the package is taught, drawn with the same kind
# of variations under another seed.
face=$repo/data/plate-font/solid
if [ ${#patterns[@]} -gt 0 ] && [ -d "$face" ]; then
  echo
  echo "== characters, plate typeface $face"
  "$qorim" char "${patterns[@]}" --eval-glyphs "$face" | tail -n 3
fi

echo
echo "summary ($(( $(date +%s) - start )) s; failures in $sets/*-failures/, JSON in $sets/*.json):"
for name in "${names[@]}"; do
  printf '  %-10s %s\n' "$name" "$(tail -n 1 "$sets/$name-report.txt")"
done
for name in "${search_names[@]}"; do
  [ -f "$sets/$name-candidates.txt" ] &&
    printf '  search %-15s %s\n' "$name" "$(tail -n 1 "$sets/$name-candidates.txt")"
done
exit $status
