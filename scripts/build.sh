#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELM_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
