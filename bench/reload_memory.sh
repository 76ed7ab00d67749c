#!/usr/bin/env bash
# Memory of the headless server around reloads of a big map, and how fast it stops during a pass:
#   bench/reload_memory.sh           (MAP_MB=400 STOP_AFTER=2 BIN=folder to change the run)
# The demo installation gains one map of MAP_MB random megabytes (random bytes do not compress:
# the worst case for memory). Prints the resident memory once loaded, after the map was asked for
# plainly and deflate-coded, the peak during a reload (SIGHUP) and just after it, whether the
# coded answer inflates to the plain one, and the time from SIGTERM, STOP_AFTER seconds into a
# further pass, to the exit.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source bench/load_common.sh
MAP_MB="${MAP_MB:-400}"
STOP_AFTER="${STOP_AFTER:-2}"
# BIN: a folder of programs built before (of another commit, say); else they are built here.
bin="${BIN:-}"
[ -n "$bin" ] || { build_targets NuvoClientDaemon NuvoDemoData NuvoClient http_bench_server; bin="$top/build"; }
pid=""
make_scratch pid
make_demo
head -c "$((MAP_MB << 20))" /dev/urandom > "$work/demo/client/Map/Big.map"
"$bin/NuvoClient" targets "$work/demo" | sort > "$work/targets.before"
printf '%s\n' "$work/demo/client/Map/Big.map" >> "$work/demo/MapList.txt"
target=$("$bin/NuvoClient" targets "$work/demo" | sort | comm -13 "$work/targets.before" -)
cat "$work/demo/client/Map/Big.map" > /dev/null  # every pass reads from the page cache

(cd "$work/demo" && exec "$bin/NuvoClientDaemon") > "$work/daemon.log" 2>&1 &
pid=$!
passes() { grep -c "微端资源加载完毕！" "$work/daemon.log" || true; }
wait_passes() {  # N: waits until N passes have ended
  for _ in $(seq 3000); do [ "$(passes)" -ge "$1" ] && return; sleep 0.05; done
  echo "pass $1 did not end" >&2; exit 1
}
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$pid/status"; }
mb() { echo "$(( $1 / 1024 )) MB"; }

start=$(date +%s.%N)
wait_passes 1
for _ in $(seq 100); do grep -q "微端部署地址: http" "$work/daemon.log" && break; sleep 0.1; done
echo "map of $MAP_MB MB (random bytes); first pass $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
echo "resident once loaded: $(mb "$(rss)")"

url="http://127.0.0.1:$port$target"
curl -s -o "$work/plain" "$url"
curl -s -H "Accept-Encoding: deflate" -D "$work/coded.head" -o "$work/coded" "$url"
echo "resident after a plain and a deflate-coded answer: $(mb "$(rss)")"
python3 - "$work/plain" "$work/coded" "$work/coded.head" <<'PY'
import sys, zlib
plain, coded = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
coding = "deflate" if "content-encoding: deflate" in open(sys.argv[3]).read().lower() else "none"
same = zlib.decompressobj(-15).decompress(coded) == plain if coding == "deflate" else coded == plain
print(f"plain answer {len(plain)} bytes; coded answer {len(coded)} bytes ({coding}), inflates to the plain one: {same}")
PY
rm -f "$work/plain" "$work/coded"

# The peak of the reload: the kernel's high-water mark, reset just before the signal.
echo 5 > "/proc/$pid/clear_refs"
before=$(passes)
kill -HUP "$pid"
wait_passes $((before + 1))
echo "peak during a reload: $(mb "$(hwm)"); resident just after it: $(mb "$(rss)")"
sleep 1
echo "resident a second later, no request between: $(mb "$(rss)")"

kill -HUP "$pid"
sleep "$STOP_AFTER"
stop=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "exit $(awk -v s="$stop" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s after SIGTERM, $STOP_AFTER s into a pass"
