#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing V.A.S.K. needs,
# only those that are missing. Runs apt-get through sudo when not root.
# With --blender also Blender (Debian's `blender`), which the add-on's checks
# run in; the test command passes it, the demo command does not need it.
set -euo pipefail
with_blender=0
case "${1:-}" in
  --blender) with_blender=1 ;;
  "") ;;
  *) echo "usage: scripts/install-deps.sh [--blender]" >&2; exit 2 ;;
esac
packages=(cmake g++ make pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libtinyobjloader-dev libcli11-dev libcairo2-dev
          libcpp-httplib-dev libtinygltf-dev chromium
          pybind11-dev python3-pybind11 python3-numpy python3-pytest
          python3-build python3-setuptools python3-wheel python3-venv python3-distributed)
# The studio's page and browser tests need Node.js with npm; any install of it will do.
command -v npm >/dev/null || packages+=(nodejs npm)
[ $with_blender -eq 0 ] || packages+=(blender)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The npm packages of the studio and of the glTF checks (three.js,
# playwright-core, gltf-validator), as pinned by the studio's lock file;
# playwright-core drives the chromium installed above and downloads none.
studio="$(dirname "$0")/../studio"
if [ ! -f "$studio/node_modules/.package-lock.json" ] ||
   [ "$studio/package-lock.json" -nt "$studio/node_modules/.package-lock.json" ]; then
  (cd "$studio" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
