#!/usr/bin/env bash
# Installs what is needed, builds and starts the recorder. When no chat client owns com.Skype.API on
# the session bus, the client simulator plays a short demo call first, and the finished recording's
# path is printed at the end.
set -euo pipefail
cd "$(dirname "$0")"

if [ -z "${ORVANE_RUN_BUILT:-}" ]; then
  scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)"
fi
recorder=build/src/app/orvane-recorder
simulator=build/tools/skype-sim/skype-sim

# The client and the recorder meet on the user's session bus; without one (a console, a container)
# both run on a private bus for this run.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  if [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  else
    echo "No session bus: starting a private one for this run."
    ORVANE_RUN_BUILT=1 exec dbus-run-session -- "$0" "$@"
  fi
fi

# With a display the recorder shows its window; without one (or with ORVANE_HEADLESS=1) it runs headless.
recorder_args=(--headless)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${ORVANE_HEADLESS:-}" ]; then
  recorder_args=()
fi
headless() { [ ${#recorder_args[@]} -gt 0 ]; }

client_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.Skype.API 2>/dev/null | grep -q 'boolean true'
}

if client_on_bus; then
  echo "A chat client is on the session bus: starting the recorder."
  exec "$recorder" "${recorder_args[@]}" "$@"
fi

echo "No chat client on the session bus: the client simulator plays a demo call."
work=$(mktemp -d)
sim_pid=""
rec_pid=""
cleanup() {
  for pid in $sim_pid $rec_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$simulator" --scenario tools/skype-sim/demo.scenario --log "$work/received.log" &
sim_pid=$!
"$recorder" "${recorder_args[@]}" "$@" 2> >(tee "$work/recorder.log" >&2) &
rec_pid=$!

sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
if headless; then
  # The recorder saves what it recorded before it ends.
  kill -TERM "$rec_pid" 2>/dev/null || true
else
  echo "The demo call is over: its recording is the new card in the window. Quit the recorder to end."
fi
wait "$rec_pid" || true
rec_pid=""
sleep 0.2 # the log copy catches up
if [ "$sim_status" -ne 0 ]; then
  echo "The client simulator ended with status $sim_status."
fi

if ! headless; then
  exit 0
fi
saved=$(sed -n 's/^Saved file: \(.*\) (result 1)$/\1/p' "$work/recorder.log")
if [ -n "$saved" ]; then
  echo
  echo "Finished recording:"
  printf '  %s\n' "$saved"
else
  echo
  echo "Nothing was recorded (in manual mode a call is recorded only with the record button)."
fi
