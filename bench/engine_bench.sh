#!/usr/bin/env bash
# Whole-process benchmark of the download engine against other downloaders.
#
#   bash bench/engine_bench.sh [BUILD_DIR]
#
# Serves a 1 GiB file with nginx on 127.0.0.1 and downloads it with 8
# connections into tmpfs and onto disk, with ours (`corv get -c 8`, the
# program a user runs, progress line included), aria2c -x8 -s8 -k1M,
# wget2 --max-threads=8 --chunk-size=1M and curl (one connection). A second case serves a smaller
# file with nginx limit_rate per connection, where segmentation should reach
# about connections x rate. Prints wall time, CPU seconds (user + system)
# and peak memory of each run (median of RUNS) and the ratios peer / ours.
# "durable" adds the time of a sync right after the run: ours makes its data
# durable before it reports success (fsync), the others leave it to the
# kernel, so on disk only durable times compare like with like; plain wall
# times are printed too.
# Not part of CI. Needs nginx, aria2, wget2, curl and GNU time.
#
# Environment: RUNS (default 3), SIZE_MIB (default 1024), RATE_SIZE_MIB
# (default 256), RATE (nginx limit_rate, default 16m), DISK_DIR (default a
# folder under the build folder).
set -euo pipefail

BUILD=${1:-build}
CORV=$BUILD/bin/corv
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-1024}
RATE_SIZE_MIB=${RATE_SIZE_MIB:-256}
RATE=${RATE:-16m}
[[ -x $CORV ]] || { echo "build first: $CORV is missing" >&2; exit 1; }
for tool in nginx aria2c wget2 curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/corv-bench.XXXXXX)
TMPFS=$(mktemp -d /dev/shm/corv-bench.XXXXXX)
DISK=${DISK_DIR:-$(realpath "$BUILD")/bench-disk}
mkdir -p "$DISK"
NGINX_PID=
cleanup() {
  [[ -n $NGINX_PID ]] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK" "$TMPFS" "$DISK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# $1: limit_rate ("" for none)
start_nginx() {
  [[ -n $NGINX_PID ]] && { kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; }
  PORT=$(free_port)
  mkdir -p "$WORK/nginx"
  cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx;
  proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx;
  scgi_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    ${1:+limit_rate $1;}
  }
}
CONF
  nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" -e "$WORK/nginx/error.log" &
  NGINX_PID=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && return; sleep 0.05; done
  echo "nginx did not start" >&2; exit 1
}

mkdir -p "$WORK/www"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/big.bin"
head -c $((RATE_SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/rated.bin"
# nginx's workers may run as another user.
chmod a+rx "$WORK" "$WORK/www"
chmod a+r "$WORK/www"/*

# run NAME DEST FILE: one timed download; prints "wall cpu peak_kib durable".
run() {
  local name=$1 dest=$2 file=$3 url="http://127.0.0.1:$PORT/$3"
  rm -rf "$dest"/*
  sync
  local cmd
  case $name in
    ours)  cmd=("$CORV" get -c 8 -o "$dest" "$url") ;;
    aria2c) cmd=(aria2c -x8 -s8 -k1M -q --allow-overwrite=true --file-allocation=falloc -d "$dest" -o "$file" "$url") ;;
    wget2) cmd=(wget2 --max-threads=8 --chunk-size=1M -q --no-robots -O "$dest/$file" "$url") ;;
    curl)  cmd=(curl -s -o "$dest/$file" "$url") ;;
  esac
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "${cmd[@]}" >/dev/null 2>"$WORK/err" || {
    echo "$name failed: $(cat "$WORK/err")" >&2; echo "nan nan nan nan"; return; }
  local s0 s1
  s0=$(date +%s.%N); sync; s1=$(date +%s.%N)
  cmp -s "$dest/$file" "$WORK/www/$file" || { echo "$name: wrong bytes" >&2; echo "nan nan nan nan"; return; }
  awk -v s0="$s0" -v s1="$s1" '{ printf "%s %.2f %s %.2f\n", $1, $2 + $3, $4, $1 + s1 - s0 }' "$WORK/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# bench TITLE DEST FILE
bench() {
  local title=$1 dest=$2 file=$3
  echo
  echo "== $title"
  printf '%-8s %8s %8s %9s %9s %10s %9s %9s %9s\n' tool wall_s cpu_s peak_MiB durable_s wall/ours cpu/ours mem/ours dur/ours
  local ow oc om od
  for tool in ours aria2c wget2 curl; do
    : >"$WORK/runs"
    for _ in $(seq "$RUNS"); do run "$tool" "$dest" "$file" >>"$WORK/runs"; done
    local w c m d
    w=$(cut -d' ' -f1 "$WORK/runs" | median)
    c=$(cut -d' ' -f2 "$WORK/runs" | median)
    m=$(cut -d' ' -f3 "$WORK/runs" | median)
    d=$(cut -d' ' -f4 "$WORK/runs" | median)
    if [[ $tool == ours ]]; then ow=$w oc=$c om=$m od=$d; fi
    awk -v t="$tool" -v w="$w" -v c="$c" -v m="$m" -v d="$d" -v ow="$ow" -v oc="$oc" -v om="$om" -v od="$od" 'BEGIN {
      printf "%-8s %8.2f %8.2f %9.1f %9.2f %10.2f %9.2f %9.2f %9.2f\n", t, w, c, m / 1024, d, w / ow, (oc > 0 ? c / oc : 0), m / om, d / od }'
  done
}

start_nginx ""
bench "${SIZE_MIB} MiB, 8 connections, to tmpfs ($TMPFS)" "$TMPFS" big.bin
bench "${SIZE_MIB} MiB, 8 connections, to disk ($DISK)" "$DISK" big.bin
start_nginx "$RATE"
bench "${RATE_SIZE_MIB} MiB, nginx limit_rate $RATE per connection, to tmpfs" "$TMPFS" rated.bin
