#!/usr/bin/env bash
# CTest fixture: a headless desktop for the tests marked "// test-needs: desktop", or its end.
#   desktop-fixture.sh start STATE_DIR READY_FILE
#   desktop-fixture.sh stop  STATE_DIR READY_FILE
# Starts Xvfb (it picks a free display and names it through -displayfd), openbox (so that focus
# and the active window behave), a private session bus and the accessibility bus with IsEnabled
# true, then writes READY_FILE: shell assignments of DISPLAY and DBUS_SESSION_BUS_ADDRESS and
# the process numbers to stop.
set -euo pipefail
action=$1 state=$2 ready=$3

stop_all() {
  [ -f "$state/pids" ] || return 0
  # Each line is a process this fixture started; the newest goes first.
  tac "$state/pids" | while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done
  rm -f "$state/pids"
}

case "$action" in
  start)
    mkdir -p "$state"
    chmod 700 "$state"
    if [ -f "$ready" ]; then
      # shellcheck disable=SC1090
      . "$ready"
      if kill -0 "$XVFB_PID" 2>/dev/null && kill -0 "$BUS_PID" 2>/dev/null; then exit 0; fi
      stop_all
      rm -f "$ready"
    fi
    : >"$state/pids"
    exec 3>"$state/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$state/xvfb.log" 2>&1 &
    xvfb=$!
    exec 3>&-
    echo "$xvfb" >>"$state/pids"
    for _ in $(seq 1 100); do [ -s "$state/display" ] && break; sleep 0.05; done
    if [ ! -s "$state/display" ]; then echo "Xvfb did not start:" >&2; cat "$state/xvfb.log" >&2; stop_all; exit 1; fi
    display=":$(head -n1 "$state/display")"
    export DISPLAY=$display
    export XDG_RUNTIME_DIR="$state/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
    dbus-daemon --session --fork --print-address=4 --print-pid=5 4>"$state/bus-address" 5>"$state/bus-pid"
    bus_pid=$(head -n1 "$state/bus-pid")
    echo "$bus_pid" >>"$state/pids"
    export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$state/bus-address")
    openbox --sm-disable >"$state/openbox.log" 2>&1 &
    echo $! >>"$state/pids"
    # Ready once it has named the current desktop: a session connecting earlier would see the
    # desktop change from none to the first.
    for _ in $(seq 1 100); do
      xprop -root _NET_CURRENT_DESKTOP 2>/dev/null | grep -q ' = ' && break
      sleep 0.05
    done
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$state/at-spi.log" 2>&1 &
    echo $! >>"$state/pids"
    enabled=""
    for _ in $(seq 1 100); do
      if dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
           org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true \
           >/dev/null 2>&1; then
        enabled=yes; break
      fi
      sleep 0.05
    done
    if [ -z "$enabled" ]; then echo "the accessibility bus did not start:" >&2; cat "$state/at-spi.log" >&2; stop_all; exit 1; fi
    {
      echo "DISPLAY='$DISPLAY'"
      echo "DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
      echo "XVFB_PID=$xvfb"
      echo "BUS_PID=$bus_pid"
    } >"$ready.tmp"
    mv "$ready.tmp" "$ready"
    ;;
  stop)
    stop_all
    rm -f "$ready"
    ;;
  *) echo "usage: $0 start|stop STATE_DIR READY_FILE" >&2; exit 2 ;;
esac
