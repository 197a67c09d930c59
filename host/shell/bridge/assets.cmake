# The embedded page: the asset table and policy library, the build settings of the policy, and
# quillbox_embed_assets() that turns a page build folder into a linkable table.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(QUILLBOX_NODE node REQUIRED)

# The same settings configure the page's build (Vite reads QUILLBOX_* from the environment). Empty
# means the release address: https://quillbox.app and the wildcard subdomains of https://*.supabase.co.
set(QUILLBOX_WEBSITE_URL "$ENV{QUILLBOX_WEBSITE_URL}" CACHE STRING "Product website (https, or http on loopback)")
set(QUILLBOX_SUPABASE_URL "$ENV{QUILLBOX_SUPABASE_URL}" CACHE STRING "Hosted backend (https, or http on loopback)")

# Plain http would leave the page's requests open to the network; only loopback stand-ins may use it.
foreach(setting IN ITEMS QUILLBOX_WEBSITE_URL QUILLBOX_SUPABASE_URL)
  string(STRIP "${${setting}}" value)
  if(NOT value STREQUAL ""
     AND NOT value MATCHES "^https://[^/?#@]+([/?#].*)?$"
     AND NOT value MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?([/?#].*)?$")
    message(FATAL_ERROR "${setting} must be an https address or an http address on loopback, not '${value}'")
  endif()
endforeach()

set(QUILLBOX_EMBED_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../../../tools/embed-assets.mjs")
cmake_path(NORMAL_PATH QUILLBOX_EMBED_ASSETS_SCRIPT)

add_library(quillbox_assets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csp.cpp)
target_compile_features(quillbox_assets PUBLIC cxx_std_20)
target_include_directories(quillbox_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(quillbox_assets PUBLIC PkgConfig::BROTLIDEC)
target_compile_definitions(quillbox_assets PRIVATE
  "QUILLBOX_WEBSITE_URL=\"${QUILLBOX_WEBSITE_URL}\""
  "QUILLBOX_SUPABASE_URL=\"${QUILLBOX_SUPABASE_URL}\"")

# quillbox_embed_assets(<target> <dist-dir> <output.cpp> [SYMBOL <name>] [DEPENDS <files or targets>...])
#
# Generates <output.cpp> from every file of <dist-dir> and makes it the static library <target>,
# which defines `const qb::EmbeddedAssets& <name>()` (default `embedded_page_assets`) and links
# quillbox_assets. DEPENDS names what produces the folder (the page build's output or stamp file);
# files already read are tracked on their own through a depfile.
function(quillbox_embed_assets TARGET_NAME DIST_DIR OUTPUT_CPP)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SYMBOL" "DEPENDS")
  if(NOT arg_SYMBOL)
    set(arg_SYMBOL embedded_page_assets)
  endif()
  add_custom_command(
    OUTPUT ${OUTPUT_CPP}
    COMMAND ${QUILLBOX_NODE} ${QUILLBOX_EMBED_ASSETS_SCRIPT} ${DIST_DIR} ${OUTPUT_CPP}
            --symbol ${arg_SYMBOL} --depfile ${OUTPUT_CPP}.d
    DEPENDS ${QUILLBOX_EMBED_ASSETS_SCRIPT} ${arg_DEPENDS}
    DEPFILE ${OUTPUT_CPP}.d
    COMMENT "Embedding ${DIST_DIR}"
    VERBATIM)
  add_library(${TARGET_NAME} STATIC ${OUTPUT_CPP})
  target_link_libraries(${TARGET_NAME} PUBLIC quillbox_assets)
endfunction()
