#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Quillbox: Debian packages
# through apt-get (only those missing), then the page's npm packages from the lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config nodejs npm
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libxtst-dev libx11-dev libx11-xcb-dev libxcb1-dev libxcb-xfixes0-dev libxcb-res0-dev nlohmann-json3-dev libfmt-dev libbrotli-dev libglib2.0-dev libpng-dev zlib1g-dev libdeflate-dev
  libgtest-dev libgmock-dev googletest
  fonts-noto-color-emoji
)
test_packages=(
  xvfb xauth openbox xdotool xclip x11-utils imagemagick webkit2gtk-driver chromium dbus dbus-x11
  at-spi2-core fonts-dejavu-core xdg-utils libglib2.0-bin
  xterm lxterminal featherpad xcompmgr
  rxvt-unicode stterm suckless-tools openjdk-17-jdk kitty alacritty emacs-gtk vim-gtk3 mousepad
  konsole qterminal gnome-terminal tilix sakura xfce4-terminal terminator
  copyq copyq-plugins xfce4-settings xfce4-clipman trayer tint2
  desktop-file-utils lintian appstream
  keepassxc python3
  xfwm4 twm bubblewrap tk
)
want=("${packages[@]}")
[ "${1:-}" = "--with-tests" ] && want+=("${test_packages[@]}")

missing=()
for p in "${want[@]}"; do
  # node and npm may come from elsewhere than Debian; what counts is that the commands are there.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  # A nodejs package too old for the page's build (Debian 12's) is not installed, nor its npm.
  candidate="$(apt-cache policy nodejs | sed -n 's/^ *Candidate: //p')"
  if [[ " ${missing[*]} " == *" nodejs "* ]] && [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
     dpkg --compare-versions "$candidate" lt 20.19; then
    echo "Leaving out Debian's nodejs $candidate and npm: too old to build the page (see below)"
    kept=()
    for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || kept+=("$p"); done
    missing=("${kept[@]}")
  fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build tool (Vite) needs Node.js ^20.19 or >=22.12. Debian 12's own nodejs is 18.20 and
# bookworm-backports has none; Debian 13's is 20.19.
if ! command -v node >/dev/null ||
   ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)'; then
  found="$(node --version 2>/dev/null || true)"
  echo "${found:+Node.js $found is too old: }The page's build tool (Vite) needs Node.js 20.19 or later (22.12 or later in the 22 line)." >&2
  echo "Debian 12's own nodejs package is 18.20 (bookworm-backports has none); Debian 13's is 20.19. On Debian 12, install" >&2
  echo "Node.js 20.19 or later from NodeSource's Debian packages (its 20.x or a newer line) or the Node.js project's own" >&2
  echo "release builds, so that 'node' and 'npm' are on the PATH, and run this again. The Debian package needs no Node.js." >&2
  exit 1
fi

# The page's packages, exactly as the lockfile records them.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
