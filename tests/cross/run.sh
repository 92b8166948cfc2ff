#!/usr/bin/env bash
# The engine as a phone's 64-bit ARM compiler builds it: its unit tests
# (all but the command's) must pass, and it must read exactly as the build
# here does: both builds of still_floats read the same images (the bundled
# samples, and the labelled real photos when ../shared is there), as stills,
# through the camera-frame export and as stills with the second reader on
# (the package's .reader beside it), with every float printed in
# hexadecimal, and the two outputs must be equal. ARM programs run under
# qemu-aarch64; GoogleTest is built for ARM from Debian's sources.
#
#   tests/cross/run.sh [OUTDIR] [JOBS]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$src/build-cross}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORIM_BUILD_TOOLS=OFF -DQORIM_BUILD_TESTS=OFF
        -DQORIM_BUILD_BENCH=OFF -DQORIM_BUILD_FLOATS_CHECK=ON)
cmake -S "$src" -B "$out/native" "${common[@]}" > "$out/native-cmake.log"
cmake --build "$out/native" -j"$jobs" --target still_floats
toolchain="$src/cmake/aarch64-linux-gnu.cmake"
cmake -S /usr/src/googletest -B "$out/gtest-aarch64" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$out/gtest-aarch64/prefix" \
      > "$out/gtest-cmake.log"
cmake --build "$out/gtest-aarch64" -j"$jobs" > "$out/gtest-build.log"
cmake --install "$out/gtest-aarch64" > "$out/gtest-install.log"
cmake -S "$src" -B "$out/aarch64" "${common[@]}" -DQORIM_BUILD_TESTS=ON \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$out/gtest-aarch64/prefix" \
      -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64 > "$out/aarch64-cmake.log"
cmake --build "$out/aarch64" -j"$jobs"
if ! (cd "$out/aarch64" && ctest -j"$jobs" --output-on-failure > "$out/aarch64-tests.log"); then
    echo "cross: unit tests fail on aarch64:"
    grep -E "\(Failed\)|\(Subprocess|Failure|Expected|Actual|Which is" "$out/aarch64-tests.log" | head -n 40
    exit 1
fi
echo "cross: $(grep -E '% tests passed' "$out/aarch64-tests.log") on aarch64"

frames="$out/frames"
rm -rf "$frames"
mkdir -p "$frames"
for f in "$src"/data/samples/*.jpg; do
    djpeg -rgb -pnm "$f" > "$frames/sample-$(basename "$f" .jpg).ppm"
done
shared="$src/../shared/eval-dev"
if compgen -G "$shared/*.jpg" > /dev/null; then
    for f in "$shared"/*.jpg; do
        djpeg -rgb -pnm "$f" > "$frames/dev-$(basename "$f" .jpg).ppm"
    done
else
    echo "cross: $shared not found: the bundled samples only"
fi

# Each build reads the frames in $jobs lists side by side, as stills and
# then once each through the camera-frame export (the rotation of divisions
# runs on from frame to frame, in list order within a list); the outputs are
# joined in list order.
package="$src/data/patterns/plates.pkg"
ls "$frames"/*.ppm > "$out/frames.txt"
count=$(wc -l < "$out/frames.txt")
[ "$jobs" -le "$count" ] || jobs=$count
rm -f "$out"/list.* "$out"/*.out.*
split -n "l/$jobs" -d "$out/frames.txt" "$out/list."
pids=()
for list in "$out"/list.*; do
    part=${list##*.}
    mapfile -t files < "$list"
    for mode in stills frames reader; do
        flag=()
        [ "$mode" = frames ] && flag=(--frames)
        [ "$mode" = reader ] && flag=(--second-reader)
        "$out/native/tests/cross/still_floats" "${flag[@]}" "$package" "${files[@]}" \
            > "$out/native-$mode.out.$part" &
        pids+=($!)
        qemu-aarch64 "$out/aarch64/tests/cross/still_floats" "${flag[@]}" "$package" "${files[@]}" \
            > "$out/aarch64-$mode.out.$part" &
        pids+=($!)
    done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if [ "$status" != 0 ]; then
    echo "cross: still_floats failed"
    exit 1
fi
for build in native aarch64; do
    cat "$out/$build-stills".out.* "$out/$build-frames".out.* "$out/$build-reader".out.* > "$out/$build.txt"
    sed -i "s|$frames/||" "$out/$build.txt"
done
images=$(grep -c '^[^ ]' "$out/native.txt")
if ! diff "$out/native.txt" "$out/aarch64.txt" > "$out/differences.txt"; then
    echo "cross: the ARM build reads $(grep -c '^<' "$out/differences.txt") lines differently over $images images read (stills, frames, then stills with the second reader):"
    head -n 40 "$out/differences.txt"
    exit 1
fi
echo "cross: $count images as stills, as frames and with the second reader, $(grep -c '^  ' "$out/native.txt") readings, the same floats on x86-64 and aarch64"
