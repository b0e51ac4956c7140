#!/usr/bin/env bash
# shell_vs_bare.sh [BUILD_DIR]: builds the client (test domain, Release) and
# the bare program in BUILD_DIR (default build-bench), then measures both in
# one alternating series inside the test environment. ROUNDS, PIN_CPUS,
# SERVER_CPU, IDLE_S and BARE_SANDBOX (1: the bare web process sandboxed too) are read by bench/shell_vs_bare.py; JOBS caps the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELM_SERVICE_DOMAIN=quelm.localhost:8443 >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quelm bare_webview
scripts/test-env.sh /usr/bin/python3 bench/shell_vs_bare.py --client "$build/src/quelm" --bare "$build/bench/bare_webview"
