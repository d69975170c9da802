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
  # clang 14 cannot emit the function check's prologue data for coroutine frames ("Cannot
  # represent a difference across sections"); the rest of UBSan stays on.
  list(APPEND DZ_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
       -fno-omit-frame-pointer)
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

# Each module's public include folder exposes only that module: the build tree holds one
# include root per module with links to that module's folders under src/, so a module that
# includes a higher module's header (or one it does not link) fails to compile. `folders` are
# paths relative to src/ (a folder or a single file); dangling links for folders that do not
# exist yet are harmless.
set(DZ_INCLUDE_ROOTS "${CMAKE_BINARY_DIR}/module-include")
function(dz_module_include_root target)
  set(root "${DZ_INCLUDE_ROOTS}/${target}")
  file(REMOVE_RECURSE "${root}") # removes the links, never what they point to
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()

# One static library per module; its sources are every .cpp/.h below DIR (except below the
# EXCLUDE folders), so adding a file needs no CMake edit. INCLUDE_FOLDERS (relative to src/)
# form its include root; the module's own folder when absent.
function(dz_add_module name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE;INCLUDE_FOLDERS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.hpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${excluded}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  if(NOT ARG_INCLUDE_FOLDERS)
    file(RELATIVE_PATH ARG_INCLUDE_FOLDERS "${CMAKE_SOURCE_DIR}/src" "${dir}")
  endif()
  dz_module_include_root(${name} ${ARG_INCLUDE_FOLDERS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  dz_project_flags(${name})
  target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src/Precompiled.h")
endfunction()
