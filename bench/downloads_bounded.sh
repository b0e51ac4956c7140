#!/usr/bin/env bash
# downloads_bounded.sh [BUILD_DIR]: builds the client (test domain, Release)
# in BUILD_DIR (default build-bench) and measures what downloads cost it next
# to curl, inside the test environment: the RSS rise over one 1 GiB download,
# the threads with 1,000 downloads in flight and the page's call round trips
# beside them. SIZE_MIB, IN_FLIGHT and CALLS are read by
# bench/downloads_bounded.py; JOBS caps the build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELM_SERVICE_DOMAIN=quelm.localhost:8443 >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quelm
scripts/test-env.sh /usr/bin/python3 bench/downloads_bounded.py --client "$build/src/quelm"
