# libFuzzer targets. A fuzz build is its own build folder configured with clang and
# -DBRENSO_FUZZ=ON (see `make fuzz`); it builds only the targets declared with brenso_add_fuzzer,
# each compiling just the sources it exercises.
#
#   brenso_add_fuzzer(<name> SOURCES <files...> [LIBRARIES <targets...>] [INCLUDES <dirs...>]
#                     CORPUS <seed folder>)
#
# The seed corpus is committed; `scripts/fuzz.sh` runs every target on a scratch copy of it.
function(brenso_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBRARIES;INCLUDES" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "brenso_add_fuzzer(${name}): CORPUS is required")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBRARIES})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${F_CORPUS}\n")
endfunction()
