# Helpers shared by every folder's CMakeLists.txt.
#
# quorvel_library(<target> [DEPS <targets...>])
#   Builds the folder's *.cpp (not tests/) into a static library, with the repository root as include root,
#   and, when tests are on, the folder's tests/*.cpp into one test executable <target>_tests registered with CTest.
set(QUORVEL_WARNINGS -Wall -Wextra -Werror)

function(quorvel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  quorvel_tests(${target} ${target} ${ARG_TEST_DEPS})
endfunction()

# quorvel_tests(<name> <libraries...>): tests/*.cpp of the current folder as <name>_tests.
function(quorvel_tests name)
  if(NOT QUORVEL_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  target_compile_options(${name}_tests PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
