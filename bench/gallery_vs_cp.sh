#!/usr/bin/env bash
# The user-file backup and restore benchmark beside `cp -r` of the same
# gallery (half the bytes in 64 KiB files, 256 to a folder, half in 8 MB
# files), timed in the same run: cp_ms_per_MB is one copy of the gallery.
# Usage: gallery_vs_cp.sh BUILD_FOLDER   (a release build is the one to measure)
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
sizes=(8 64 512)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ruv-gallery-cp.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$build/bin/ruv_bench" --benchmark_filter='BackupAndRestoreGallery' --benchmark_counters_tabular=true

head -c $((8 << 20)) /dev/urandom >"$scratch/block"
head -c $((64 << 10)) "$scratch/block" >"$scratch/small"
for mb in "${sizes[@]}"; do
  gallery="$scratch/gallery-$mb"
  mkdir -p "$gallery"
  half=$((mb << 19))
  for ((n = 0, written = 0; written < half; n++, written += 65536)); do
    mkdir -p "$gallery/album$((n / 256))"
    cp "$scratch/small" "$gallery/album$((n / 256))/p$n.jpg"
  done
  for ((n = 0; written < (mb << 20); n++, written += (8 << 20))); do
    cp "$scratch/block" "$gallery/v$n.mp4"
  done
  start=$(date +%s%N)
  cp -r "$gallery" "$scratch/copy-$mb"
  end=$(date +%s%N)
  awk -v mb="$mb" -v ns=$((end - start)) 'BEGIN { printf "cp -r %4d MB: %8.1f ms, cp_ms_per_MB %.3f\n", mb, ns / 1e6, ns / 1e6 / mb }'
  rm -rf "$gallery" "$scratch/copy-$mb"
done
