# cmake -DOUT=<header> -DMANIFEST=<json> -DVERSION=<version> -DTRAY=<png> -DTRAY_SYMBOLIC=<svg> -DICON=<png> -DHOST_JS=<js>
#       -DAUTHORS=<text> -P embed-data.cmake
# Writes the program's own data (manifest, icons, the page's document-start script) as C++ constants.
# The manifest gets the version here: it stands in package.json alone.

function(bytes_of file var)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

file(READ "${MANIFEST}" manifest)
string(JSON manifest SET "${manifest}" version "\"${VERSION}\"")
string(JSON identifier GET "${manifest}" identifier)
string(JSON product GET "${manifest}" productName)
file(READ "${HOST_JS}" host_js)
file(READ "${TRAY_SYMBOLIC}" tray_symbolic)
bytes_of("${TRAY}" tray_bytes)
bytes_of("${ICON}" icon_bytes)

file(WRITE "${OUT}.tmp" "// Generated from host/config and host/shell/app/page; do not edit.
#pragma once
#include <cstdint>
namespace qb {
inline constexpr const char kIdentifier[] = \"${identifier}\";
inline constexpr const char kProductName[] = \"${product}\";
inline constexpr const char kAuthors[] = \"${AUTHORS}\";
inline constexpr const char kManifestJson[] = R\"qbm(${manifest})qbm\";
inline constexpr std::uint8_t kTrayIconPng[] = {${tray_bytes}};
inline constexpr const char kTraySymbolicSvg[] = R\"qbsvg(${tray_symbolic})qbsvg\";
inline constexpr std::uint8_t kDefaultWindowIconPng[] = {${icon_bytes}};
}  // namespace qb
")
file(WRITE "${OUT}.js.tmp" "// Generated from host/shell/app/page/host.js; do not edit.
#pragma once
namespace qb {
inline constexpr const char kHostScript[] = R\"qbjs(${host_js})qbjs\";
}  // namespace qb
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
get_filename_component(dir "${OUT}" DIRECTORY)
file(COPY_FILE "${OUT}.js.tmp" "${dir}/host_js.h" ONLY_IF_DIFFERENT)
