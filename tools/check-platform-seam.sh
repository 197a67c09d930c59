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
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
toolkit='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk/|gdk/|gdk-pixbuf/|glib|gio/|gobject/|gmodule|webkit|webkit2/|jsc/|JavaScriptCore/|libsoup/|X11/|xcb/|libnotify/|libayatana-appindicator/|libappindicator/)'
backend='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./)*(shell/)?gtk/'
found=0
while IFS= read -r -d '' file; do
  case "$file" in
    host/shell/gtk/* | host/tests/* | host/bench/* | tests/bench/*) continue ;;
  esac
  lines=$(grep -nE "$toolkit" "$file" || true)
  if [ "$file" != host/src/startup.cpp ]; then
    lines+=$'\n'$(grep -nE "$backend" "$file" || true)
  fi
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    echo "$file:$line"
    found=1
  done <<<"$lines"
done < <(find host src tests -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 2>/dev/null | sort -z)
if [ "$found" -ne 0 ]; then
  echo "These files include the toolkit outside host/shell/gtk: put the code behind a shell interface." >&2
  exit 1
fi
