# Helpers shared by every folder's CMakeLists.txt.
#
# quorvel_library(<target> [DEPS <targets...>] [TEST_DEPS <targets...>] [TEST_SHARDS <n>] [TEST_COST <seconds>]
#                 [CRASH_TESTS <gtest filter>])
#   Builds the folder's *.cpp (not tests/) into a static library, with the repository root as include root,
#   and, when tests are on, the folder's tests/*.cpp into one test executable <target>_tests registered with CTest
#   as QUORVEL_TEST_SHARDS shards (TEST_SHARDS for a long-running executable; TEST_COST and CRASH_TESTS as for
#   quorvel_tests).
set(QUORVEL_WARNINGS -Wall -Wextra -Werror)
# g++ 12 reports false -Wrestrict errors inside std::string when it optimises (GCC bug 105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUORVEL_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()
set(QUORVEL_TEST_SHARDS 4 CACHE STRING "Processes each test executable is split into under CTest")

function(quorvel_library target)
  cmake_parse_arguments(ARG "" "TEST_SHARDS;TEST_COST;CRASH_TESTS" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  quorvel_unity(${target} ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set(options)
  if(ARG_TEST_SHARDS)
    list(APPEND options SHARDS ${ARG_TEST_SHARDS})
  endif()
  if(ARG_TEST_COST)
    list(APPEND options COST ${ARG_TEST_COST})
  endif()
  if(ARG_CRASH_TESTS)
    list(APPEND options CRASH ${ARG_CRASH_TESTS})
  endif()
  quorvel_tests(${target} ${target} ${ARG_TEST_DEPS} ${options})
endfunction()

# quorvel_testing(<target> [DEPS <targets...>])
#   The folder's testing/*.cpp as a static library (an interface library when testing/ holds headers only): code the
#   tests, tools, benchmarks and fuzz targets of this and higher folders share. No product library links one.
function(quorvel_testing target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    quorvel_unity(${target} ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Libraries and test executables compile as unity builds (QUORVEL_UNITY, on by default): their files are joined a
# few at a time, so the standard, GoogleTest's and the project's headers are read once a batch instead of once a
# file, which halves the build. A file whose file-scope names clash with another's when joined (helpers or constants
# of the same name in anonymous namespaces, a `testing` that means another namespace, X11's macros) is named in the
# folder's QUORVEL_UNITY_ALONE, set before the call that makes its library or executable, and compiles on its own.
# Joined files hide from clang the warnings it gives only in the file it compiles (an unused constant):
# scripts/clang-syntax-check compiles each file on its own for them.
option(QUORVEL_UNITY "Compile the libraries and test executables as unity builds" ON)
set(QUORVEL_UNITY_BATCH 8 CACHE STRING "Source files joined into one unity file")

# quorvel_unity(<target> <directory>): makes the target a unity build; the names in QUORVEL_UNITY_ALONE that are
# files of the directory compile on their own.
function(quorvel_unity target dir)
  if(NOT QUORVEL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH})
  foreach(file IN LISTS QUORVEL_UNITY_ALONE)
    if(EXISTS ${dir}/${file})
      set_source_files_properties(${dir}/${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# quorvel_tests(<name> <libraries...> [DIR <directory>] [SHARDS <n>] [COST <seconds>] [CRASH <gtest filter>]): the
# *.cpp of the directory (tests/ of the current folder by default) as <name>_tests. COST, about what one shard takes
# under the sanitizers, lets CTest start the long shards first on a fresh build, which has no timings of earlier
# runs to go by. CRASH names the crash harnesses: they run as the one test <name>.crash (`ctest -R crash`, with
# QUORVEL_CRASH_RUNS for a longer run by hand) and not in the shards.
function(quorvel_tests name)
  cmake_parse_arguments(ARG "" "DIR;SHARDS;COST;CRASH" "" ${ARGN})
  set(shards ${QUORVEL_TEST_SHARDS})
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  if(NOT QUORVEL_TESTS)
    return()
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  quorvel_unity(${name}_tests ${ARG_DIR})
  target_compile_options(${name}_tests PRIVATE ${QUORVEL_WARNINGS})
  target_compile_definitions(${name}_tests PRIVATE QV_PYTHON="${QUORVEL_SYSTEM_PYTHON}")
  target_link_libraries(${name}_tests PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Each executable runs as a few shards rather than one process per test case: process start-up under the
  # sanitizers costs more than most tests do. Run one case with `<name>_tests --gtest_filter=...`.
  set(filter)
  if(ARG_CRASH)
    set(filter --gtest_filter=-${ARG_CRASH})
    add_test(NAME ${name}.crash COMMAND ${name}_tests --gtest_brief=1 --gtest_filter=${ARG_CRASH})
    set_tests_properties(${name}.crash PROPERTIES TIMEOUT 900)
    if(ARG_COST)
      set_tests_properties(${name}.crash PROPERTIES COST ${ARG_COST})
    endif()
  endif()
  foreach(shard RANGE 1 ${shards})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}.${shard} COMMAND ${name}_tests --gtest_brief=1 ${filter})
    set_tests_properties(${name}.${shard} PROPERTIES TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    if(ARG_COST)
      set_tests_properties(${name}.${shard} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()
