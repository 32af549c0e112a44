#!/usr/bin/env bash
# Fresh Debian 12 machine to the demo: installs what is missing, builds, and
# runs `vask demo` on the built-in sample (results in vask-demo/).
#
# Only the program and the plug-in libraries are built, but out/ is configured
# as scripts/run-tests.sh configures it, so that the two can follow each other
# in either order without switching the tests off and on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B out "${launcher[@]}" >/dev/null
cmake --build out -j"$(nproc)" --target vask
out/bin/vask demo "$@"
