#!/usr/bin/env bash
# Installs what is missing, builds Vantorix (Release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure-build.sh -DVX_TESTS=OFF -DVX_BENCH=OFF
exec ./build/Vantorix "$@"
