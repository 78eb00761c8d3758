#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the host's GoogleTest
# suite, the page's rule modules under node, the page in headless Chromium,
# and the real program end to end under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests

echo "== numbering plans match the pinned telephone library"
node tools/phone-plans.js --check
bash scripts/build.sh

echo "== host (ctest)"
(cd build && ctest --output-on-failure -j"$(nproc)")

echo "== fuzz targets under libFuzzer, ASan and UBSan (60 s)"
bash scripts/fuzz.sh 60 >build/fuzz.log 2>&1 || { tail -60 build/fuzz.log; exit 1; }
grep -E "^== |^Done |average_exec_per_sec" build/fuzz.log

echo "== page rule modules (node --test)"
node --test tests/page/

# Each file of the page's and the window's tests starts its own browser or X
# display, data folder and ports, so three run at once. Their waits are for
# events, never for time, so a file's limit only ends a hang: it is set for a
# machine busy with the two others.
if compgen -G "tests/browser/*.test.js" >/dev/null; then
  echo "== page in headless Chromium (node --test)"
  node --test --test-concurrency=3 --test-timeout=600000 tests/browser/
fi

echo "== end to end (node --test)"
node --test --test-concurrency=3 --test-timeout=600000 tests/e2e/
