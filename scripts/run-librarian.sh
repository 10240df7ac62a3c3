#!/usr/bin/env bash
# Sets up, builds and starts KV-Librarian.
set -euo pipefail
here="$(dirname "$0")"
"$here/setup.sh"
"$here/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "KV-Librarian is built (build/librarian/KV-Librarian) but there is no display to show its window on." >&2
  echo "Run this from a desktop session, or set DISPLAY." >&2
  exit 1
fi
exec "$here/../build/librarian/KV-Librarian"
