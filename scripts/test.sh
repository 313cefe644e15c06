#!/usr/bin/env bash
# Builds everything and runs the whole test suite: test.sh [FOLDER [cmake options...]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-build}
shift || true
bash "$top/scripts/build.sh" "$folder" "$@"
ctest --test-dir "$top/$folder" --output-on-failure --parallel "${RUV_JOBS:-$(nproc)}" --timeout 600
