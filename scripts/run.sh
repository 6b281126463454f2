#!/usr/bin/env bash
# Installs what is missing, builds Vantorix (Release) and starts it. Run by a user, only the installation
# goes through sudo; the build and the program run as that user. Started with sudo by a user, it installs
# as root and then builds and starts the program as that user, never as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  exec runuser -u "$SUDO_USER" -- bash scripts/run.sh "$@"
fi
bash scripts/configure-build.sh -DVX_TESTS=OFF -DVX_BENCH=OFF
exec ./build/Vantorix "$@"
