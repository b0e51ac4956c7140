#!/usr/bin/env bash
# Builds the client (test domain, Release) and the bare program, then times
# both in one run inside the test environment.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUELM_SERVICE_DOMAIN=quelm.localhost:8443 >/dev/null
cmake --build build-bench -j "$(nproc)" --target quelm bare_webview
scripts/test-env.sh /usr/bin/python3 bench/shell_vs_bare.py build-bench
