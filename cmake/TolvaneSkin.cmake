# The skin package: resources/ zipped at build time (with the private font made from
# Debian's Noto Sans CJK) and linked into the kit as a read-only blob.
# Debian's python3, which has the fonttools package (scripts/install-deps).
find_program(TOLVANE_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(TOLVANE_CJK_FONT /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc)
file(GLOB_RECURSE skin_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
set(skin_zip ${CMAKE_BINARY_DIR}/generated/skin_package.zip)
add_custom_command(
  OUTPUT ${skin_zip}
  COMMAND ${TOLVANE_DEBIAN_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/pack_skin.py
          ${skin_zip} ${PROJECT_SOURCE_DIR}/resources ${TOLVANE_CJK_FONT}
  DEPENDS ${skin_srcs} ${PROJECT_SOURCE_DIR}/cmake/pack_skin.py
  COMMENT "Packing the skin")
add_custom_target(tolvane_skin_zip DEPENDS ${skin_zip})

set(skin_blob ${CMAKE_BINARY_DIR}/generated/skin_package_blob.cpp)
file(WRITE ${skin_blob}.in
"// Generated: the skin package linked in as read-only bytes.\n"
"asm(\".section .rodata\\n\"\n"
"    \".global tolvane_skin_package_start\\n\"\n"
"    \".balign 16\\n\"\n"
"    \"tolvane_skin_package_start:\\n\"\n"
"    \".incbin \\\"${skin_zip}\\\"\\n\"\n"
"    \".global tolvane_skin_package_end\\n\"\n"
"    \"tolvane_skin_package_end:\\n\"\n"
"    \".previous\\n\");\n")
configure_file(${skin_blob}.in ${skin_blob} COPYONLY)
set_source_files_properties(${skin_blob} PROPERTIES OBJECT_DEPENDS ${skin_zip})
target_sources(tolvane_kit PRIVATE ${skin_blob})
add_dependencies(tolvane_kit tolvane_skin_zip)
