#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillbox.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The program alone: the host's tests and their helpers are the test commands' business.
tools/build.sh build quillbox
exec build/quillbox "$@"
