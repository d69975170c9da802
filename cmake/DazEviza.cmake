# Project-wide helpers: warning flags, sanitizers, module libraries, tests and fuzzers.
include_guard(GLOBAL)

find_program(DZ_CCACHE ccache)
if(DZ_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${DZ_CCACHE}")
endif()

set(DZ_SANITIZER_FLAGS "")
if(DZ_SANITIZE)
  list(APPEND DZ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(DZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (use the 'fuzz' preset)")
  endif()
  list(APPEND DZ_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
if(DZ_SANITIZER_FLAGS)
  add_compile_options(${DZ_SANITIZER_FLAGS})
  add_link_options(${DZ_SANITIZER_FLAGS})
endif()

# Flags for code we own (third-party headers come in as system includes).
function(dz_project_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DZ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
endfunction()

# One static library per module; its sources are every .cpp/.h below DIR, so adding a
# file needs no CMake edit.
function(dz_add_module name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.hpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  dz_project_flags(${name})
  target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/Precompiled.h")
endfunction()
