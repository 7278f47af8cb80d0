#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program from the build
# folder (it reads GUI_Images from its working folder). Without a controller
# board attached, the simulated board is started first, its port linked in a
# folder of this user's own ($XDG_RUNTIME_DIR/bkl52x-sim.XXXXXX, else one that
# mktemp -d makes), and the program is started with --port on it: the port
# dialog opens with it chosen. The board's frame trace goes to board-sim.log in
# the same folder; both paths are printed. Arguments are passed to the program
# (--port, or Qt's own such as -platform).
#   BKL52X_BUILD_DIR   the build folder (default: build beside this folder)
#   BKL52X_NO_BUILD=1  start what the build folder holds, without installing
#                      packages or building first
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BKL52X_BUILD_DIR:-$root/build}"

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

# A folder only this user can enter: a fixed name in a shared folder such as
# /tmp could be planted by another user, as a link that makes the board fail
# to start or turns its log into a write over one of this user's files.
private_dir() {
  local base="${XDG_RUNTIME_DIR:-}"
  if [ -n "$base" ] && [ -d "$base" ] && [ -O "$base" ] && [ -w "$base" ]; then
    mktemp -d "$base/bkl52x-sim.XXXXXX"
  else
    mktemp -d "${TMPDIR:-/tmp}/bkl52x-sim.XXXXXX"
  fi
}

sim_pid=""
sim_dir=""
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
  if [ -n "$sim_dir" ]; then
    # The log stays for reading; the link and the pipe go.
    rm -f "$sim_dir/port" "$sim_dir/stdin"
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if board_attached; then
  echo "Controller board found: pick its port in the port dialog."
else
  sim_dir=$(private_dir)
  chmod 700 "$sim_dir"
  sim_port="$sim_dir/port"
  sim_log="$sim_dir/board-sim.log"
  mkfifo -m 600 "$sim_dir/stdin"
  "$build/tools/board_sim/bkl52x-board-sim" --link "$sim_port" < "$sim_dir/stdin" > "$sim_log" 2>&1 &
  sim_pid=$!
  exec 3> "$sim_dir/stdin" # held open while the program runs
  up=0
  for _ in $(seq 50); do
    if [ -e "$sim_port" ] && grep -q "^Simulated controller board on " "$sim_log" 2>/dev/null; then
      up=1
      break
    fi
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "The simulated board did not start; see $sim_log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ "$up" != 1 ]; then
    echo "The simulated board's port $sim_port did not appear within 5 s: the program is not started; see $sim_log" >&2
    exit 1
  fi
  port_args=(--port "$sim_port")
  echo "No controller board found: started the simulated board."
  echo "  port: $sim_port (the port dialog opens with it chosen)"
  echo "  log:  $sim_log"
fi

cd "$build"
status=0
./bkl52x "${port_args[@]}" "$@" || status=$?
exit "$status"
