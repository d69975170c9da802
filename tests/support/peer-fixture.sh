#!/usr/bin/env bash
# CTest fixture: starts the local service peer once for the tests that need it, or stops it.
#   peer-fixture.sh start STATE_DIR READY_FILE
#   peer-fixture.sh stop  STATE_DIR READY_FILE
set -euo pipefail
action=$1 state=$2 ready=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
case "$action" in
  start)
    mkdir -p "$state"
    if [ -f "$ready" ] && kill -0 "$(/usr/bin/python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["pid"])' "$ready")" 2>/dev/null; then
      exit 0
    fi
    rm -f "$ready"
    setsid /usr/bin/python3 "$here/tools/peer/peer.py" --state-dir "$state" --ready-file "$ready" \
      </dev/null >"$state/peer.log" 2>&1 &
    for _ in $(seq 1 200); do
      [ -f "$ready" ] && exit 0
      sleep 0.1
    done
    echo "the peer did not start; its log:" >&2
    cat "$state/peer.log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$ready" ]; then
      pid=$(/usr/bin/python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["pid"])' "$ready")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      rm -f "$ready"
    fi
    ;;
  *) echo "usage: $0 start|stop STATE_DIR READY_FILE" >&2; exit 2 ;;
esac
