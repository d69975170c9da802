#!/usr/bin/env bash
# CTest fixture: a private PulseAudio sound server for the audio tests, or its stop.
#   audio-fixture.sh start STATE_DIR READY_FILE
#   audio-fixture.sh stop  STATE_DIR READY_FILE
# The server has its own runtime folder and socket, a null sink, and a pipe source
# (s16le, 48 kHz, stereo) as the default source: tests write what the microphone "hears" into
# the pipe. The ready file is a shell fragment that exports PULSE_SERVER, DZ_AUDIO_PIPE and
# DZ_AUDIO_PID. CI runs as root, where PulseAudio runs in per-user mode with a warning (it is
# told not to drop privileges or use the system's configuration).
set -euo pipefail
action=$1 state=$2 ready=$3
case "$action" in
  start)
    if [ -f "$ready" ]; then
      # shellcheck disable=SC1090
      . "$ready"
      if kill -0 "$DZ_AUDIO_PID" 2>/dev/null; then exit 0; fi
      rm -f "$ready"
    fi
    rm -rf "$state"
    mkdir -p "$state/runtime" "$state/home"
    chmod 700 "$state/runtime"
    pipe="$state/microphone.fifo"
    config="$state/default.pa"
    cat >"$config" <<PA
load-module module-native-protocol-unix socket=$state/runtime/native auth-anonymous=1
load-module module-null-sink sink_name=silence
load-module module-pipe-source source_name=microphone file=$pipe format=s16le rate=48000 channels=2
set-default-source microphone
set-default-sink silence
PA
    HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime" PULSE_RUNTIME_PATH="$state/runtime" \
      setsid pulseaudio -n --file="$config" --exit-idle-time=-1 --daemonize=no --use-pid-file=no \
      --disallow-exit --disable-shm=yes -vv </dev/null >"$state/pulseaudio.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      if PULSE_SERVER="unix:$state/runtime/native" pactl info >/dev/null 2>&1; then
        cat >"$ready" <<READY
export PULSE_SERVER=unix:$state/runtime/native
export DZ_AUDIO_PIPE=$pipe
export DZ_AUDIO_PID=$pid
READY
        exit 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    echo "PulseAudio did not start; its log:" >&2
    tail -40 "$state/pulseaudio.log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$ready" ]; then
      # shellcheck disable=SC1090
      . "$ready"
      kill "$DZ_AUDIO_PID" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$DZ_AUDIO_PID" 2>/dev/null || break; sleep 0.1; done
      rm -f "$ready"
    fi
    ;;
  *) echo "usage: $0 start|stop STATE_DIR READY_FILE" >&2; exit 2 ;;
esac
