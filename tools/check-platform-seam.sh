#!/usr/bin/env bash
# Fails when a source outside the GTK backend (host/shell/gtk) includes a header of GTK, GLib, the web
# engine or X11, or the backend's own headers, so that the toolkit stays behind the shell's interfaces.
# Outside the backend only these may:
#   host/src/startup.cpp  chooses the backend, once, at the top (the backend's own headers only);
#   host/tests, host/bench, tests/bench  test and benchmark programs that play other X clients (an
#     owner that stalls, a paste target, a window manager's late focus, a clipboard manager), check
#     the host's PNGs and hashes against GLib's and gdk-pixbuf's as independent references, drive the
#     GTK clipboard under a benchmark, and measure the web engine's own floor.
#   check-platform-seam.sh [ROOT]   (the repository by default)
# One grep over the whole tree: a process per file took tens of seconds on a busy machine.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
toolkit='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk/|gdk/|gdk-pixbuf/|glib|gio/|gobject/|gmodule|webkit|webkit2/|jsc/|JavaScriptCore/|libsoup/|X11/|xcb/|libnotify/|libayatana-appindicator/|libappindicator/)'
backend='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./)*(shell/)?gtk/'
folders=()
for folder in host src tests; do [ -d "$folder" ] && folders+=("$folder"); done
[ ${#folders[@]} -gt 0 ] || exit 0
found=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
          -e "$toolkit" -e "$backend" "${folders[@]}" 2>/dev/null |
        awk -F: -v toolkit="$toolkit" '
          $1 ~ /^(host\/shell\/gtk|host\/tests|host\/bench|tests\/bench)\// { next }
          # startup.cpp may include the backend, not the toolkit.
          $1 == "host/src/startup.cpp" { line = $0; sub(/^[^:]*:[^:]*:/, "", line); if (line !~ toolkit) next }
          { print }' |
        LC_ALL=C sort -t: -k1,1 -k2,2n || true)
if [ -n "$found" ]; then
  echo "$found"
  echo "These files include the toolkit outside host/shell/gtk: put the code behind a shell interface." >&2
  exit 1
fi
