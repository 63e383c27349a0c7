# Compresses every file of the client build with brotli and writes the table that links them
# into the program: an assembly file that includes the compressed files and a C++ table of paths,
# sizes and the SHA-256 digest of each script file.
# Inputs: CLIENT_DIR, OUT_DIR, BROTLI.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CLIENT_DIR} ${CLIENT_DIR}/*)
list(SORT files)
set(stage ${OUT_DIR}/client-br)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
set(asm "    .section .rodata\n")
set(decls "")
set(rows "")
set(index 0)
set(scripts 0)
foreach(rel IN LISTS files)
  # Precompressed siblings written by the client build are not files of their own.
  if(rel MATCHES "\\.(br|gz)$")
    string(REGEX REPLACE "\\.(br|gz)$" "" plain "${rel}")
    if(EXISTS ${CLIENT_DIR}/${plain})
      continue()
    endif()
  endif()
  set(src ${CLIENT_DIR}/${rel})
  set(dst ${stage}/${index}.br)
  execute_process(COMMAND ${BROTLI} -q 9 -f -o ${dst} ${src} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${src}")
  endif()
  file(SIZE ${src} size)
  file(SIZE ${dst} csize)
  set(digest "")
  if(rel MATCHES "\\.(js|mjs)$")
    file(SHA256 ${src} digest)
    math(EXPR scripts "${scripts} + 1")
  endif()
  string(APPEND asm "    .global brenso_asset_${index}\n    .balign 16\nbrenso_asset_${index}:\n    .incbin \"${dst}\"\n")
  string(APPEND decls "extern \"C\" const unsigned char brenso_asset_${index}[];\n")
  string(REPLACE "\\" "\\\\" key "/${rel}")
  string(REPLACE "\"" "\\\"" key "${key}")
  string(APPEND rows "    {\"${key}\", brenso_asset_${index}, ${csize}, ${size}, \"${digest}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
if(index EQUAL 0)
  message(FATAL_ERROR "the client build in ${CLIENT_DIR} is empty: run `make client` first")
endif()
file(WRITE ${OUT_DIR}/client_assets.S.tmp "${asm}")
file(WRITE ${OUT_DIR}/client_assets.cpp.tmp
"// Generated from the client build; do not edit.
#include \"core/assets.hpp\"

#include <array>

${decls}
namespace brenso::host {
namespace {
const std::array<AssetEntry, ${index}> kEntries{{
${rows}}};
}  // namespace

std::span<const AssetEntry> embedded_assets() { return kEntries; }
std::size_t embedded_script_count() { return ${scripts}; }

}  // namespace brenso::host
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_DIR}/client_assets.S.tmp ${OUT_DIR}/client_assets.S)
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_DIR}/client_assets.cpp.tmp ${OUT_DIR}/client_assets.cpp)
