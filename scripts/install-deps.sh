#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing V.A.S.K. needs,
# only those that are missing. Runs apt-get through sudo when not root.
set -euo pipefail
packages=(cmake g++ make pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libtinyobjloader-dev libcli11-dev libcairo2-dev)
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
