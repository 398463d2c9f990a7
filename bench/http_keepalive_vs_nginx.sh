#!/usr/bin/env bash
# Small-object reads with keep-alive: requests per server CPU-second of our object server (the node
# process, reading one field) beside nginx serving the same body in one run, twice: as a file from
# its open-file cache, and as a fixed `return 200` (no file at all).
#
#   bench/http_keepalive_vs_nginx.sh [build dir]        (alone on the machine, or in a network namespace of its own with its loopback up)
#
# Both servers run on the same two cores (TAVO_BENCH_SERVER_CPUS, default 2,3); wrk runs on other
# cores with 2 threads and 16 connections (TAVO_BENCH_CLIENT_CPUS, default 4-7). Rounds alternate
# between the servers (TAVO_BENCH_ROUNDS, default 9, of TAVO_BENCH_SECONDS, default 10: rounds
# long enough that nginx's own rounds agree within 10 %); each round's rate is the requests wrk
# completed over the CPU time the server's process spent in that round (utime + stime of
# /proc/<pid>/stat). The script prints the median of each, the spread of each ((max - min) /
# median of its rounds) and the ratios of the medians; a spread of nginx over 10 % is flagged,
# since the ratio is then no better than it. Beside them, the median and spread of the ratios of
# each round's three runs, which ran back to back: a drift of the machine's load between rounds
# cancels out of those.
set -euo pipefail

case "${1:-}" in
  -h|--help)
    cat <<'TEXT'
usage: bench/http_keepalive_vs_nginx.sh [BUILD_DIR]
  BUILD_DIR  the build folder, absolute or relative to the current directory (default: build beside
             the sources); it needs platform/node/tavo_node
  small-object reads with keep-alive: requests per server CPU-second of the node process beside nginx
  serving a file of the same body, in one run, and their ratio (installs wrk and nginx-light when
  missing; run it alone on the machine, or in a network namespace of its own with its loopback up)
  settings: TAVO_BENCH_SERVER_CPUS (2,3), TAVO_BENCH_CLIENT_CPUS (4-7), TAVO_BENCH_ROUNDS (9),
            TAVO_BENCH_SECONDS (10)
TEXT
    exit 0 ;;
esac
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || { echo "http_keepalive_vs_nginx: no build folder ${1:-}" >&2; exit 1; }
node=$build/platform/node/tavo_node
rounds=${TAVO_BENCH_ROUNDS:-9}
seconds=${TAVO_BENCH_SECONDS:-10}
server_cpus=${TAVO_BENCH_SERVER_CPUS:-2,3}
client_cpus=${TAVO_BENCH_CLIENT_CPUS:-4-7}

# shellcheck source=../scripts/deps.sh
source "$here/scripts/deps.sh"
tavo_install_deps $TAVO_BENCH_PACKAGES

[ -x "$node" ] || { echo "http_keepalive_vs_nginx: $node is not built" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "http_keepalive_vs_nginx: nginx is not installed" >&2; exit 1; }
command -v wrk >/dev/null || { echo "http_keepalive_vs_nginx: wrk is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/tavo_http_bench_XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Our server: the node, reading the machine root's "state" field as text.
node_port=$(free_port)
export TAVO_PUBLIC_IP=127.0.0.1
(cd "$work" && exec taskset -c "$server_cpus" "$node" --port "$node_port" >"$work/node.log" 2>&1 </dev/null) &
node_pid=$!
pids+=("$node_pid")
path="/resources/root&state?format=text"
for _ in $(seq 1 100); do
  grep -q "TavoNode ready" "$work/node.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "TavoNode ready" "$work/node.log" || { echo "the node did not start:" >&2; cat "$work/node.log" >&2; exit 1; }
curl -s -o "$work/body" "http://127.0.0.1:$node_port$path"
[ -s "$work/body" ] || { echo "the node did not answer $path" >&2; exit 1; }

# nginx: the same body as a file kept open by its open-file cache, and as a fixed answer; one
# worker process.
mkdir -p "$work/www"
cp "$work/body" "$work/www/state"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid; error_log $work/nginx.err;
events { worker_connections 256; }
http { access_log off; keepalive_requests 100000000; default_type text/plain;
  open_file_cache max=16 inactive=600s; open_file_cache_valid 600s; open_file_cache_errors on;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work;
  scgi_temp_path $work;
  server { listen 127.0.0.1:$nginx_port; root $work/www;
    location = /fixed { return 200 "$(cat "$work/body")"; } } }
EOF
taskset -c "$server_cpus" "$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/state" && break
  sleep 0.1
done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# One round: requests per server CPU-second.
round() {
  local pid=$1 url=$2 before after requests
  before=$(cpu_ticks "$pid")
  requests=$(taskset -c "$client_cpus" wrk -t2 -c16 -d"${seconds}s" "$url" | awk '/requests in/ {print $1}')
  after=$(cpu_ticks "$pid")
  python3 -c "import sys; r, t = int(sys.argv[1]), (int(sys.argv[3]) - int(sys.argv[2])) / int(sys.argv[4]); print(r / t if t > 0 else 0)" \
    "$requests" "$before" "$after" "$hz"
}

ours=()
files=()
fixed=()
node_url="http://127.0.0.1:$node_port$path"
file_url="http://127.0.0.1:$nginx_port/state"
fixed_url="http://127.0.0.1:$nginx_port/fixed"
# Interleaved, each round in another order, so that a drift of the machine hits all three alike.
for i in $(seq 1 "$rounds"); do
  case $((i % 3)) in
    1) ours+=("$(round "$node_pid" "$node_url")"); files+=("$(round "$nginx_pid" "$file_url")")
       fixed+=("$(round "$nginx_pid" "$fixed_url")") ;;
    2) files+=("$(round "$nginx_pid" "$file_url")"); fixed+=("$(round "$nginx_pid" "$fixed_url")")
       ours+=("$(round "$node_pid" "$node_url")") ;;
    0) fixed+=("$(round "$nginx_pid" "$fixed_url")"); ours+=("$(round "$node_pid" "$node_url")")
       files+=("$(round "$nginx_pid" "$file_url")") ;;
  esac
done

python3 - "${#ours[@]}" "${ours[@]}" "${files[@]}" "${fixed[@]}" "$(wc -c <"$work/body")" <<'EOF'
import statistics, sys
n = int(sys.argv[1])
ours = [float(x) for x in sys.argv[2:2 + n]]
files = [float(x) for x in sys.argv[2 + n:2 + 2 * n]]
fixed = [float(x) for x in sys.argv[2 + 2 * n:2 + 3 * n]]
body = sys.argv[2 + 3 * n]


def spread(xs):
    m = statistics.median(xs)
    return (max(xs) - min(xs)) / m if m > 0 else 0.0


print("requests per server CPU-second (keep-alive, %s-byte body, medians of %d interleaved rounds):" % (body, n))
for name, xs in (("node", ours), ("nginx file (open-file cache)", files), ("nginx return 200", fixed)):
    print("  %-30s %10.0f   spread %5.1f %%   %s" % (name, statistics.median(xs), 100 * spread(xs),
                                                   " ".join("%.0f" % x for x in xs)))
o = statistics.median(ours)
for name, xs in (("file", files), ("return 200", fixed)):
    t = statistics.median(xs)
    print("  ratio node/nginx %-10s %.2fx" % (name, o / t if t > 0 else 0))
for name, xs in (("file", files), ("return 200", fixed)):
    per = [a / b for a, b in zip(ours, xs) if b > 0]
    if per:
        print("  ratio node/nginx %-10s %.2fx median of the rounds' own ratios, spread %.1f %%   %s" % (
            name, statistics.median(per), 100 * spread(per), " ".join("%.2f" % r for r in per)))
if spread(files) > 0.10 or spread(fixed) > 0.10:
    print("  note: nginx's own rounds spread over 10 %: the ratios are no better than that; rerun on a quiet "
          "machine or with longer rounds (TAVO_BENCH_SECONDS)")
EOF
