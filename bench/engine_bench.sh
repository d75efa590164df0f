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
# about connections x rate. A third fetches a 256 MiB file over HTTPS (nginx
# with a certificate of a private CA made here) against aria2c and curl.
# Prints wall time, CPU seconds (user + system) and peak memory of each run
# (median of RUNS) and the ratios peer / ours.
# "durable" adds the time of a sync right after the run: ours makes its data
# durable before it reports success (fsync), the others leave it to the
# kernel, so on disk only durable times compare like with like; plain wall
# times are printed too.
# Ends with one verdict line per target:
#   memory  peak RSS of `corv get -c 8` (1 GiB to tmpfs) at most 20 MiB and
#           below aria2c's in the same run
#   disk    durable time on disk below every peer's
#   rate    wall time under the limit at most the ideal, size / (8 x RATE)
#   cpu     CPU (1 GiB to tmpfs) at most wget2's, wall time below every peer's
# Not part of CI. Needs nginx, aria2, wget2, curl, openssl and GNU time.
#
# Environment: RUNS (default 3), SIZE_MIB (default 1024), RATE_SIZE_MIB
# (default 256), RATE (nginx limit_rate, default 16m), TLS_SIZE_MIB (default
# 256), DISK_DIR (default a folder under the build folder).
set -euo pipefail

BUILD=${1:-build}
CORV=$BUILD/bin/corv
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-1024}
RATE_SIZE_MIB=${RATE_SIZE_MIB:-256}
RATE=${RATE:-16m}
TLS_SIZE_MIB=${TLS_SIZE_MIB:-256}
CONNECTIONS=8
[[ -x $CORV ]] || { echo "build first: $CORV is missing" >&2; exit 1; }
for tool in nginx aria2c wget2 curl openssl /usr/bin/time; do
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

# A private CA and a certificate for 127.0.0.1 signed by it.
make_ca() {
  local d=$WORK/tls
  mkdir -p "$d"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$d/san.ext"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 \
    -subj "/CN=Corv Bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$d/server.key" -out "$d/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -out "$d/server.pem" -days 2 -extfile "$d/san.ext" 2>/dev/null
  chmod a+r "$d"/*
}

# $1: limit_rate ("" for none); $2: "tls" to serve HTTPS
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
    listen 127.0.0.1:$PORT${2:+ ssl};
    root $WORK/www;
    ${1:+limit_rate $1;}
    ${2:+ssl_certificate $WORK/tls/server.pem;}
    ${2:+ssl_certificate_key $WORK/tls/server.key;}
  }
}
CONF
  nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" -e "$WORK/nginx/error.log" &
  NGINX_PID=$!
  SCHEME=http${2:+s}
  for _ in $(seq 100); do curl -s -k -o /dev/null "$SCHEME://127.0.0.1:$PORT/" && return; sleep 0.05; done
  echo "nginx did not start" >&2; exit 1
}

mkdir -p "$WORK/www"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/big.bin"
head -c $((RATE_SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/rated.bin"
head -c $((TLS_SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/tls.bin"
make_ca
# nginx's workers may run as another user.
chmod a+rx "$WORK" "$WORK/www"
chmod a+r "$WORK/www"/*

# run NAME DEST FILE: one timed download; prints "wall cpu peak_kib durable".
run() {
  local name=$1 dest=$2 file=$3 url="$SCHEME://127.0.0.1:$PORT/$3" ca=$WORK/tls/ca.pem
  rm -rf "$dest"/*
  sync
  local cmd
  case $name in
    ours)  cmd=(env SSL_CERT_FILE="$ca" "$CORV" get -c $CONNECTIONS -o "$dest" "$url") ;;
    aria2c) cmd=(aria2c -x$CONNECTIONS -s$CONNECTIONS -k1M -q --allow-overwrite=true --file-allocation=falloc
                 --ca-certificate="$ca" -d "$dest" -o "$file" "$url") ;;
    wget2) cmd=(wget2 --max-threads=$CONNECTIONS --chunk-size=1M -q --no-robots --ca-certificate="$ca"
                -O "$dest/$file" "$url") ;;
    curl)  cmd=(curl -s --cacert "$ca" -o "$dest/$file" "$url") ;;
  esac
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "${cmd[@]}" >/dev/null 2>"$WORK/err" || {
    echo "$name failed: $(cat "$WORK/err")" >&2; echo "nan nan nan nan"; return; }
  local s0 s1
  s0=$(date +%s.%N); sync; s1=$(date +%s.%N)
  cmp -s "$dest/$file" "$WORK/www/$file" || { echo "$name: wrong bytes" >&2; echo "nan nan nan nan"; return; }
  awk -v s0="$s0" -v s1="$s1" '{ printf "%s %.2f %s %.2f\n", $1, $2 + $3, $4, $1 + s1 - s0 }' "$WORK/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Medians by case and tool: WALL[case.tool], CPU, MEM (KiB), DUR.
declare -A WALL CPU MEM DUR

# bench CASE TITLE DEST FILE [TOOLS...]
bench() {
  local case=$1 title=$2 dest=$3 file=$4
  shift 4
  local tools=("$@")
  ((${#tools[@]})) || tools=(ours aria2c wget2 curl)
  echo
  echo "== $title"
  printf '%-8s %8s %8s %9s %9s %10s %9s %9s %9s\n' tool wall_s cpu_s peak_MiB durable_s wall/ours cpu/ours mem/ours dur/ours
  local ow oc om od
  for tool in "${tools[@]}"; do
    : >"$WORK/runs"
    for _ in $(seq "$RUNS"); do run "$tool" "$dest" "$file" >>"$WORK/runs"; done
    local w c m d
    w=$(cut -d' ' -f1 "$WORK/runs" | median)
    c=$(cut -d' ' -f2 "$WORK/runs" | median)
    m=$(cut -d' ' -f3 "$WORK/runs" | median)
    d=$(cut -d' ' -f4 "$WORK/runs" | median)
    if [[ $tool == ours ]]; then ow=$w oc=$c om=$m od=$d; fi
    WALL[$case.$tool]=$w CPU[$case.$tool]=$c MEM[$case.$tool]=$m DUR[$case.$tool]=$d
    awk -v t="$tool" -v w="$w" -v c="$c" -v m="$m" -v d="$d" -v ow="$ow" -v oc="$oc" -v om="$om" -v od="$od" 'BEGIN {
      printf "%-8s %8.2f %8.2f %9.1f %9.2f %10.2f %9.2f %9.2f %9.2f\n", t, w, c, m / 1024, d, w / ow, (oc > 0 ? c / oc : 0), m / om, d / od }'
  done
}

start_nginx ""
bench tmpfs "${SIZE_MIB} MiB, $CONNECTIONS connections, to tmpfs ($TMPFS)" "$TMPFS" big.bin
bench disk "${SIZE_MIB} MiB, $CONNECTIONS connections, to disk ($DISK)" "$DISK" big.bin
start_nginx "$RATE"
bench rate "${RATE_SIZE_MIB} MiB, nginx limit_rate $RATE per connection, to tmpfs" "$TMPFS" rated.bin
start_nginx "" tls
bench tls "${TLS_SIZE_MIB} MiB over HTTPS (private CA), $CONNECTIONS connections, to tmpfs" "$TMPFS" tls.bin ours aria2c curl

# verdict NAME MET(0/1) TEXT
verdict() { printf 'verdict %-7s %-8s %s\n' "$1" "$([[ $2 == 1 ]] && echo met || echo 'NOT met')" "$3"; }
# is AWK_CONDITION: 1 when it holds (medians may be nan after a failure)
is() { [[ $1 == *nan* ]] && { echo 0; return; }; awk "BEGIN { print (($1) ? 1 : 0) }"; }

rate_bytes=$(awk -v r="$RATE" 'BEGIN { n = r + 0; u = tolower(substr(r, length(r)));
  print (u == "m" ? n * 1048576 : u == "k" ? n * 1024 : n) }')
ideal=$(awk -v s="$RATE_SIZE_MIB" -v r="$rate_bytes" -v c=$CONNECTIONS 'BEGIN { printf "%.2f", s * 1048576 / (c * r) }')
mem_ours=$(awk -v m="${MEM[tmpfs.ours]}" 'BEGIN { printf "%.1f", m / 1024 }')
mem_aria=$(awk -v m="${MEM[tmpfs.aria2c]}" 'BEGIN { printf "%.1f", m / 1024 }')
echo
verdict memory "$(is "${MEM[tmpfs.ours]} <= 20 * 1024 && ${MEM[tmpfs.ours]} < ${MEM[tmpfs.aria2c]}")" \
  "peak RSS of corv get -c $CONNECTIONS $mem_ours MiB; target at most 20 MiB and below aria2c's $mem_aria MiB"
verdict disk "$(is "${DUR[disk.ours]} < ${DUR[disk.aria2c]} && ${DUR[disk.ours]} < ${DUR[disk.wget2]} && ${DUR[disk.ours]} < ${DUR[disk.curl]}")" \
  "durable time on disk ${DUR[disk.ours]} s; target below aria2c ${DUR[disk.aria2c]} s, wget2 ${DUR[disk.wget2]} s, curl ${DUR[disk.curl]} s"
verdict rate "$(is "${WALL[rate.ours]} <= $ideal")" \
  "wall time under limit_rate $RATE ${WALL[rate.ours]} s; target at most the ideal $ideal s ($CONNECTIONS x $RATE)"
verdict cpu "$(is "${CPU[tmpfs.ours]} <= ${CPU[tmpfs.wget2]} && ${WALL[tmpfs.ours]} < ${WALL[tmpfs.aria2c]} && ${WALL[tmpfs.ours]} < ${WALL[tmpfs.wget2]} && ${WALL[tmpfs.ours]} < ${WALL[tmpfs.curl]}")" \
  "CPU to tmpfs ${CPU[tmpfs.ours]} s at ${WALL[tmpfs.ours]} s wall; target at most wget2's ${CPU[tmpfs.wget2]} s with the shortest wall time (aria2c ${WALL[tmpfs.aria2c]}, wget2 ${WALL[tmpfs.wget2]}, curl ${WALL[tmpfs.curl]})"
