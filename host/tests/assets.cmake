# Tables generated from the fixture page for assets_test.cpp: the page as it is, and a copy whose
# inline theme script differs in one character. Link quillbox_assets_test_support into the test
# executable that builds assets_test.cpp.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../shell/bridge/assets.cmake)

pkg_check_modules(QUILLBOX_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(QUILLBOX_TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(quillbox_fixture_page "${CMAKE_CURRENT_LIST_DIR}/fixtures/page")
set(quillbox_edited_page "${CMAKE_CURRENT_BINARY_DIR}/fixtures/page-edited")
file(GLOB_RECURSE quillbox_fixture_files CONFIGURE_DEPENDS "${quillbox_fixture_page}/*")

# The edited copy is made when CMake configures (configure_file re-runs it when a fixture file
# changes); files are only rewritten when their content differs, so nothing is regenerated for nothing.
foreach(quillbox_fixture_file IN LISTS quillbox_fixture_files)
  file(RELATIVE_PATH quillbox_relative "${quillbox_fixture_page}" "${quillbox_fixture_file}")
  if(NOT quillbox_relative STREQUAL "index.html")
    configure_file("${quillbox_fixture_file}" "${quillbox_edited_page}/${quillbox_relative}" COPYONLY)
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${quillbox_fixture_page}/index.html")
file(READ "${quillbox_fixture_page}/index.html" quillbox_page_text)
string(FIND "${quillbox_page_text}" "var theme = 'light';" quillbox_theme_at)
if(quillbox_theme_at EQUAL -1)
  message(FATAL_ERROR "fixture index.html lost its theme line")
endif()
string(REPLACE "var theme = 'light';" "var theme = 'Light';" quillbox_page_text "${quillbox_page_text}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/fixtures/index.html.edited" "${quillbox_page_text}")
file(COPY_FILE "${CMAKE_CURRENT_BINARY_DIR}/fixtures/index.html.edited" "${quillbox_edited_page}/index.html"
  ONLY_IF_DIFFERENT)

quillbox_embed_assets(quillbox_fixture_page_assets "${quillbox_fixture_page}"
  "${CMAKE_CURRENT_BINARY_DIR}/fixture_page_assets.cpp"
  SYMBOL fixture_page_assets DEPENDS ${quillbox_fixture_files})
quillbox_embed_assets(quillbox_edited_page_assets "${quillbox_edited_page}"
  "${CMAKE_CURRENT_BINARY_DIR}/edited_page_assets.cpp"
  SYMBOL edited_page_assets DEPENDS "${quillbox_edited_page}/index.html")

# The fixture page as the application's own page (embedded_page_assets) of the test executable.
quillbox_embed_assets(quillbox_test_page_assets "${quillbox_fixture_page}"
  "${CMAKE_CURRENT_BINARY_DIR}/test_page_assets.cpp" DEPENDS ${quillbox_fixture_files})

add_library(quillbox_assets_test_support INTERFACE)
target_link_libraries(quillbox_assets_test_support INTERFACE
  quillbox_fixture_page_assets quillbox_edited_page_assets quillbox_assets
  PkgConfig::QUILLBOX_TEST_GLIB PkgConfig::QUILLBOX_TEST_BROTLIENC)
target_compile_definitions(quillbox_assets_test_support INTERFACE
  "QUILLBOX_FIXTURE_PAGE_DIR=\"${quillbox_fixture_page}\""
  "QUILLBOX_EDITED_PAGE_DIR=\"${quillbox_edited_page}\"")
