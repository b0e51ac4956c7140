#!/usr/bin/env bash
# download_vs_curl.sh [BUILD_DIR] [MIB] [RUNS]: a loopback download of one
# MIB-MiB file (default 256) through download_file (bench/downloads/
# download_driver) against `curl -o` of the same URL, RUNS times each
# (default 5), alternating. Reports the median times, their ratio and each
# side's peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mib=${2:-256}
runs=${3:-5}
driver=$build/download_driver
[[ -x $driver ]] || { echo "no $driver: build with scripts/build.sh first" >&2; exit 1; }

work=$(mktemp -d /tmp/quelm-bench.XXXXXX)
/usr/bin/python3 "$root/tests/support/peers/http_server.py" >"$work/ports" &
server=$!
trap 'kill $server 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s $work/ports ]] && break; sleep 0.1; done
port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/ports")
url="http://127.0.0.1:$port/size/$((mib * 1024 * 1024))"
mkdir -p "$work/out"

driver_times=() driver_peaks=() curl_times=() curl_peaks=()
for i in $(seq "$runs"); do
  rm -f "$work/out/"*
  line=$("$driver" "$url" "$work/out" download.bin)
  driver_times+=("$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["seconds"])' "$line")")
  driver_peaks+=("$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["peak_rss_kib"])' "$line")")
  [[ $(stat -c %s "$work/out/download.bin") == $((mib * 1024 * 1024)) ]] || { echo "driver: wrong size" >&2; exit 1; }

  rm -f "$work/out/"*
  seconds=$(/usr/bin/time -f '%M' -o "$work/curl.peak" curl -s -o "$work/out/curl.bin" -w '%{time_total}' "$url")
  curl_times+=("$seconds") curl_peaks+=("$(cat "$work/curl.peak")")
  rm -f "$work/out/"*
done

/usr/bin/python3 - "$mib" "${driver_times[*]}" "${driver_peaks[*]}" "${curl_times[*]}" "${curl_peaks[*]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
dt, dp, ct, cp = ([float(x) for x in a.split()] for a in sys.argv[2:6])
d, c = statistics.median(dt), statistics.median(ct)
print(f"file: {mib} MiB over loopback, {len(dt)} runs each, alternating")
print(f"download_file: median {d:.3f} s ({mib / d:.0f} MiB/s), best {min(dt):.3f} s, peak RSS {max(dp) / 1024:.0f} MiB")
print(f"curl -o:       median {c:.3f} s ({mib / c:.0f} MiB/s), best {min(ct):.3f} s, peak RSS {max(cp) / 1024:.0f} MiB")
print(f"time ratio download_file / curl: median {d / c:.2f}, best {min(dt) / min(ct):.2f}")
PY
