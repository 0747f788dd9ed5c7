# Helpers shared by the top-level, test, benchmark and fuzz lists.

function(korvel_apply_sanitizers target)
  # The test files' own code (a target with KORVEL_TEST_CODE) is built at -O0
  # and without the fuzzers' coverage: it is mostly GoogleTest's macros, which
  # take three times as long to build at -O1 with coverage, and the sanitizers
  # check it just as well. The code under test keeps -O1.
  set(test_code "$<BOOL:$<TARGET_PROPERTY:KORVEL_TEST_CODE>>")
  set(level "$<IF:${test_code},-O0,-O1>")
  if(KORVEL_SANITIZE)
    # -O1 with line tables, as for ThreadSanitizer below: all the reports
    # need, at a little over half the build time of -O2 -g.
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
        ${level} -gline-tables-only)
    if(KORVEL_FUZZ)
      # Instrument the code under test for coverage so the fuzzers are guided
      # through it; the runtime comes with the fuzz binaries.
      list(APPEND flags "$<$<NOT:${test_code}>:-fsanitize=fuzzer-no-link>")
    endif()
    target_compile_options(${target} INTERFACE ${flags})
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  elseif(KORVEL_TSAN)
    # -O1 with line tables: what the sanitizer's reports need, and a build
    # of about half the time of -O2 -g.
    target_compile_options(${target} INTERFACE -fsanitize=thread -fno-omit-frame-pointer ${level} -gline-tables-only)
    target_link_options(${target} INTERFACE -fsanitize=thread)
  endif()
endfunction()

# The standard headers most of the program's files include, directly or
# through its own headers: with clang (the sanitizer builds) parsed once per
# target instead of once per file, a third of a source file's build there.
# GCC's precompiled header costs more to load than it saves on these files,
# so the GCC build goes without. Only the standard library's headers, so
# that nothing of ours is seen by a file that does not include it; each file
# still includes what it uses.
set(KORVEL_PCH_SOURCES OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KORVEL_PCH_SOURCES ON)
endif()
set(KORVEL_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstring> <filesystem>
  <functional> <memory> <mutex> <optional> <set> <string> <string_view> <system_error>
  <thread> <unordered_map> <vector>)

# One object library per source folder (its .cpp files, not its sub-folders).
# The precompiled header is built by the first folder of a kind (`kind`:
# headless or window, whose header also holds Dear ImGui's) and reused by the
# others, which compile alike.
function(korvel_add_subsystem name dir kind)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    string(REPLACE "/" "_" target ${name})
    add_library(korvel_${target} OBJECT ${sources})
    target_link_libraries(korvel_${target} PUBLIC korvel_common)
    if(KORVEL_PCH_SOURCES)
      get_property(host GLOBAL PROPERTY KORVEL_PCH_HOST_${kind})
      if(host)
        target_precompile_headers(korvel_${target} REUSE_FROM ${host})
      else()
        target_precompile_headers(korvel_${target} PRIVATE ${KORVEL_STD_PCH_HEADERS} ${ARGN})
        set_property(GLOBAL PROPERTY KORVEL_PCH_HOST_${kind} korvel_${target})
      endif()
    endif()
  endif()
endfunction()

# The test files themselves are mostly GoogleTest's macros, whose -O2 build
# costs far more than it saves: -O1 halves their part of the build (the
# sanitizer builds take -O0, above). The code under test keeps the build
# type's optimisation. GoogleTest's header and the standard headers most test
# files include are parsed once, into the precompiled header of the target
# `headers` (korvel_test_headers), and reused by every test file; the
# target named as its own `headers` builds it.
function(korvel_test_optimisation target headers)
  set_target_properties(${target} PROPERTIES KORVEL_TEST_CODE ON)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT KORVEL_SANITIZE AND NOT KORVEL_TSAN)
    target_compile_options(${target} PRIVATE -O1)
  endif()
  if(headers STREQUAL target)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/common_headers.h)
  else()
    target_precompile_headers(${target} REUSE_FROM ${headers})
  endif()
endfunction()

# A target that only builds the test files' precompiled header, compiled as
# the test files are, for test binaries linked with `library` to reuse.
# GCC takes a precompiled header only where the macros it was built with
# that its headers test are defined alike, so test binaries whose libraries
# add such a macro (the window's) need a header of their own.
function(korvel_test_headers name library)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Builds the test files' shared precompiled header.\n")
  add_library(${name} OBJECT ${stub})
  target_link_libraries(${name} PRIVATE ${library})
  korvel_test_optimisation(${name} ${name})
endfunction()

# Unity batches for the test binaries: most of a test file's build is
# GoogleTest's templates and the program's headers, instantiated and parsed
# again in every file; a batch of files compiled as one does them once.
# A file whose helpers clash with another file's of the same binary (two
# anonymous-namespace constants or functions of one name) goes into a batch
# without it, or builds alone: `korvel_unity_batches` in
# tests/UnityBatches.cmake names them, and the rest are batched in the order
# of their names. KORVEL_UNITY=OFF builds every file on its own.
option(KORVEL_UNITY "Build the test and benchmark files in unity batches" ON)
set(KORVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Test or benchmark files per unity batch")

# korvel_unity_batches(<target> <folder> [BATCH <file>...]... [ALONE <file>...])
# Files are named relative to <folder>.
function(korvel_unity_batches target folder)
  if(NOT KORVEL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(listed)
  set(group)
  set(index 0)
  foreach(word ${ARGN})
    if(word STREQUAL "BATCH")
      math(EXPR index "${index} + 1")
      set(group ${target}_own${index})
    elseif(word STREQUAL "ALONE")
      set(group)
    else()
      set(file ${folder}/${word})
      if(NOT EXISTS ${file})
        message(FATAL_ERROR "unity batches of ${target}: no such file ${file}")
      endif()
      list(APPEND listed ${file})
      if(group)
        set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${group})
      endif()
    endif()
  endforeach()
  # Files in no group build alone; the others are spread evenly over as
  # few batches as hold them.
  get_target_property(sources ${target} SOURCES)
  set(rest)
  foreach(file ${sources})
    if(NOT file IN_LIST listed AND file MATCHES "\\.cpp$")
      list(APPEND rest ${file})
    endif()
  endforeach()
  list(LENGTH rest total)
  math(EXPR batches "(${total} + ${KORVEL_UNITY_BATCH_SIZE} - 1) / ${KORVEL_UNITY_BATCH_SIZE}")
  set(count 0)
  foreach(file ${rest})
    math(EXPR batch "${count} * ${batches} / ${total}")
    set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${target}_batch${batch})
    math(EXPR count "${count} + 1")
  endforeach()
endfunction()

# Unity batches for the program's own folders, in the clang sanitizer trees
# only: there a source file's build is mostly the standard and the program's
# headers, parsed and instrumented again in every file. The release tree,
# the program that ships, keeps building file by file. The files that cannot
# share a batch are named in src/UnityBatches.cmake.
set(KORVEL_SOURCE_UNITY_BATCH_SIZE 8 CACHE STRING "Program files per unity batch (sanitizer trees)")
include(${CMAKE_CURRENT_LIST_DIR}/../src/UnityBatches.cmake)

# korvel_source_unity_batches(<target> <folder>), after the target is made.
function(korvel_source_unity_batches target folder)
  if(NOT KORVEL_SANITIZE AND NOT KORVEL_TSAN)
    return()
  endif()
  if(NOT TARGET ${target})
    return()
  endif()
  string(REGEX REPLACE "^korvel_" "" name ${target})
  set(KORVEL_UNITY_BATCH_SIZE ${KORVEL_SOURCE_UNITY_BATCH_SIZE})
  korvel_unity_batches(${target} ${folder} ${source_batches_${name}})
endfunction()
