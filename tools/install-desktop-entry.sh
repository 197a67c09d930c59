#!/usr/bin/env bash
# Installs Quillbox's desktop entry and icon for the current user and makes it the handler of
# quillbox: links, so that the system starts the link launcher with the link as its argument; it
# runs the program (or a second start that hands the link to the running one) with the link in its
# environment, never on its command line. Usage: tools/install-desktop-entry.sh [path of the quillbox binary]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath -m "${1:-$root/build/quillbox}")"
id=com.quillbox.clipboardapp
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"

[ -x "$binary" ] || { echo "no program at $binary (build it first, or name it)" >&2; exit 1; }
# The launcher is built beside the program and installed in PREFIX/lib/quillbox/.
launcher=""
for place in "$(dirname "$binary")/quillbox-link" "$(dirname "$binary")/../lib/quillbox/quillbox-link"; do
  if [ -x "$place" ]; then launcher="$(realpath "$place")"; break; fi
done
[ -n "$launcher" ] || { echo "no link launcher (quillbox-link) beside $binary nor in $(dirname "$binary")/../lib/quillbox" >&2; exit 1; }
# A path with characters the entry format reserves is quoted (plain paths are not: some launchers
# do not read quotes); those that would need escaping inside the quotes are refused.
exec_path="$launcher"
case "$launcher" in
  *[\"\`\$\\]* | *$'\n'*) echo "cannot write a desktop entry for the path $launcher" >&2; exit 1 ;;
  *[[:space:]\'\<\>~\|\&\;\*\?\#\(\)]*) exec_path="\"$launcher\"" ;;
esac

apps="$data_home/applications"
icons="$data_home/icons/hicolor/128x128/apps"
mkdir -p "$apps" "$icons"
for_sed="${exec_path//&/\\&}"
for_sed="${for_sed//|/\\|}"
sed "s|@EXEC@|$for_sed|" "$root/host/config/quillbox.desktop.in" > "$apps/$id.desktop.tmp"
mv "$apps/$id.desktop.tmp" "$apps/$id.desktop"
cp "$root/host/config/icons/128x128.png" "$icons/$id.png"
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
xdg-mime default "$id.desktop" x-scheme-handler/quillbox
echo "Installed $apps/$id.desktop; quillbox: links now open $launcher, which runs $binary"
