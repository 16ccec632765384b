#!/usr/bin/env bash
# A 700 MiB stored ZIP (zip -0 of seven 100 MiB files of random bytes and a photo)
# starting 1 MiB before the end of the first 64 MiB share of a 1 GiB image of random
# bytes, carved by 1, 2 and 4 workers through bench_archive_split of each build
# given: the archive must come back exact whatever the count.
#   bench/archive_split.sh BUILD_DIR [BUILD_DIR...]   (Release trees with VTR_BENCH=ON)
# With VTR_SPLIT_KEEP=DIR the image and the archive are made in DIR and kept there
# (for bench/archive_split_scan.py, which scans them from outside).
set -euo pipefail
if [ -n "${VTR_SPLIT_KEEP:-}" ]; then
  work=$VTR_SPLIT_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/vtr-split.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
for i in 1 2 3 4 5 6 7; do head -c $((100 << 20)) /dev/urandom >"part$i.bin"; done
convert -seed 3 -size 800x600 plasma:fractal -quality 90 photo.jpg
zip -q -0 -X archive.zip part1.bin part2.bin part3.bin photo.jpg part4.bin part5.bin part6.bin part7.bin
rm part*.bin
at=$(((64 << 20) - (1 << 20)))
head -c $((1 << 30)) /dev/urandom >image.raw
dd if=archive.zip of=image.raw bs=1M seek=$((at >> 20)) conv=notrunc status=none
for build in "$@"; do
  echo "== $build" >&2
  VTR_SPLIT_IMAGE="$work/image.raw" VTR_SPLIT_FILE="$work/archive.zip" VTR_SPLIT_AT=$at \
    "$build/bench/bench_archive_split" --benchmark_counters_tabular=true
done
