#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program from the build
# folder (it reads GUI_Images from its working folder). Without a controller
# board attached, the simulated board is started first on a fixed path,
#   /tmp/bkl52x-sim-port
# and the program is started with --port on it: the port dialog opens with it
# chosen. Its frame trace goes to /tmp/bkl52x-board-sim.log. Arguments are
# passed to the program (--port, or Qt's own such as -platform).
#   BKL52X_BUILD_DIR   the build folder (default: build beside this folder)
#   BKL52X_NO_BUILD=1  start what the build folder holds, without installing
#                      packages or building first
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BKL52X_BUILD_DIR:-$root/build}"
SIM_PORT=/tmp/bkl52x-sim-port
SIM_LOG=/tmp/bkl52x-board-sim.log

if [ "${BKL52X_NO_BUILD:-0}" != 1 ]; then
  bash "$root/scripts/setup.sh" --run
  bash "$root/scripts/install_fonts.sh" || true
  cmake -S "$root" -B "$build" -G Ninja
  cmake --build "$build" --target bkl52x bkl52x_images bkl52x-board-sim
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start this from a desktop session (or under xvfb-run)." >&2
  exit 1
fi

# The controller board enumerates as a USB serial port with VID:PID 0D28:0204.
# /sys/class/tty/<port>/device is the USB interface; the ids sit on the USB
# device above it (one level higher still for usb-serial converters).
board_attached() {
  local tty dev dir
  for tty in /sys/class/tty/*; do
    dev="$tty/device"
    [ -e "$dev" ] || continue
    for dir in "$dev/.." "$dev/../.."; do
      if [ -r "$dir/idVendor" ] && [ -r "$dir/idProduct" ] &&
         [ "$(tr 'A-F' 'a-f' < "$dir/idVendor")" = "0d28" ] &&
         [ "$(tr 'A-F' 'a-f' < "$dir/idProduct")" = "0204" ]; then
        return 0
      fi
    done
  done
  return 1
}

sim_pid=""
sim_fifo=""
port_args=()
stop_sim() {
  if [ -n "$sim_pid" ]; then
    # End of its standard input ends the simulated board; a signal if it lingers.
    exec 3>&- || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.2
    done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
  [ -n "$sim_fifo" ] && rm -f "$sim_fifo"
  sim_fifo=""
}
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if board_attached; then
  echo "Controller board found: pick its port in the port dialog."
else
  # A link left behind by a run that was killed must not be taken for a
  # board that is already up.
  [ -L "$SIM_PORT" ] && rm -f "$SIM_PORT"
  sim_fifo=$(mktemp -u /tmp/bkl52x-sim-stdin.XXXXXX)
  mkfifo "$sim_fifo"
  "$build/tools/board_sim/bkl52x-board-sim" --link "$SIM_PORT" < "$sim_fifo" > "$SIM_LOG" 2>&1 &
  sim_pid=$!
  exec 3> "$sim_fifo" # held open while the program runs
  for _ in $(seq 50); do
    [ -e "$SIM_PORT" ] && grep -q "^Simulated controller board on " "$SIM_LOG" 2>/dev/null && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "The simulated board did not start; see $SIM_LOG" >&2
      exit 1
    fi
    sleep 0.1
  done
  port_args=(--port "$SIM_PORT")
  echo "No controller board found: started the simulated board on $SIM_PORT; the port dialog opens with it chosen."
fi

cd "$build"
status=0
./src/app/bkl52x "${port_args[@]}" "$@" || status=$?
exit "$status"
