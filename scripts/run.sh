#!/usr/bin/env bash
# Builds the program and runs it; on a machine without a display it runs
# under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/ondrix "$@"
else
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ./build/ondrix "$@"
fi
