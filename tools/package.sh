#!/usr/bin/env bash
# Builds the Debian package <folder>/quillbox_<version>_<arch>.deb from the Release build in build/
# (or the folder given): `cmake --install` into a staging root, the package's own files beside it
# (the installer-kind marker, copyright, changelog, lintian's overrides), the dependencies from the
# binaries' libraries (dpkg-shlibdeps), the control file written by dpkg-gencontrol, then dpkg-deb.
# It installs what is missing first, as tools/run.sh does, so that it works as a fresh clone's first
# command. The package's version is the build's (package.json's); it prints the package's path alone.
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-build}"
umask 022

tools/install-deps.sh >&2
tools/build.sh "$folder" quillbox >&2
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$folder/CMakeCache.txt")"
[ -n "$version" ] || { echo "no version in $folder/CMakeCache.txt" >&2; exit 1; }

work="$folder/package"
root="$work/debian/quillbox"
rm -rf "$work"
mkdir -p "$work/debian"
DESTDIR="$(realpath "$root")" cmake --install "$folder" --prefix /usr >/dev/null

# What the package alone installs: the marker that makes bundle_type answer "DEB" for the program
# in /usr/bin (a build folder, or another install, has none), and Debian's documentation files.
printf 'DEB\n' > "$root/usr/lib/quillbox/installer-kind"
doc="$root/usr/share/doc/quillbox"
install -d "$doc"
install -m 644 packaging/copyright "$doc/copyright"
sed "s|@VERSION@|$version|" packaging/changelog > "$work/debian/changelog"
install -m 644 packaging/control "$work/debian/control"
gzip -9n < "$work/debian/changelog" > "$doc/changelog.gz"
gzip -9n "$root/usr/share/man/man1/quillbox.1"
install -D -m 644 packaging/lintian-overrides "$root/usr/share/lintian/overrides/quillbox"

# The page-process extension is a module that WebKit loads, not a program. The linker's notes are
# of no use in a stripped binary.
binaries=("$root/usr/bin/quillbox" "$root/usr/lib/quillbox/quillbox-link" "$root"/usr/lib/quillbox/web-extensions/*.so)
chmod 644 "$root"/usr/lib/quillbox/web-extensions/*.so
for binary in "${binaries[@]}"; do objcopy --remove-section=.comment --remove-section=.note "$binary"; done
mkdir -p "$root/DEBIAN"
# The link launcher is static: it needs no library.
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars debian/quillbox/usr/bin/quillbox debian/quillbox/usr/lib/quillbox/web-extensions/*.so)
(cd "$work" && dpkg-gencontrol -pquillbox -Pdebian/quillbox -Tdebian/substvars -fdebian/files)
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$folder/quillbox_${version}_$(dpkg --print-architecture).deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
