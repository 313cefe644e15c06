#!/usr/bin/env bash
# Builds everything and runs the demo session against the simulated phones,
# in a fresh root folder of its own unless RUVAPI_ROOT is set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh" build
export RUVAPI_ROOT=${RUVAPI_ROOT:-$(mktemp -d)}
"$top/build/bin/ruv_demo"
