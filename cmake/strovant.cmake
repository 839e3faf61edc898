# Shared build rules: every library, test program and benchmark goes through these.

set(STROVANT_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(STROVANT_WERROR)
  list(APPEND STROVANT_WARNINGS -Werror)
endif()

# The engine and every money path must give the same sums bit for bit on every build: stored rows, golden
# fact cards and the UI's figures compare exactly, so no fused multiply-add and no reassociation.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(STROVANT_SANITIZE AND STROVANT_TSAN)
  message(FATAL_ERROR "STROVANT_TSAN and STROVANT_SANITIZE exclude each other: ThreadSanitizer cannot share a "
                      "program with AddressSanitizer")
endif()
if(STROVANT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# The test properties every discovered test gets, as name-value pairs: one list element per value, since
# a value holding a ';' would be cut in two on its way into the discovered tests.
set(STROVANT_TEST_PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1"
                             ENVIRONMENT_MODIFICATION "UBSAN_OPTIONS=set:print_stacktrace=1")
# ThreadSanitizer at -O1 (after the build type's own level, so it wins): fast enough for the threaded
# tests, frames still readable. The tests run with the suppressions of third-party frames in
# cmake/tsan.supp and stop at the first report.
if(STROVANT_TSAN)
  add_compile_options(-fsanitize=thread -O1 -g -fno-omit-frame-pointer)
  # The engine's list pool pairs a shared chunk's last release with an acquire fence, which the tool does
  # not model; it says so at every use, and the warning is no fault of the code. At -O1 the compiler also
  # takes engaged std::optional values read on one branch for uninitialized ones.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan -Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=thread)
  set(STROVANT_TEST_PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp halt_on_error=1 second_deadlock_stack=1")
endif()

set_property(GLOBAL PROPERTY STROVANT_LIBRARIES "")

# strovant_library(<target> [DEPS <targets>...])
# Builds libs/<x>/src/*.cpp into <target>; headers live in include/<x>/.
function(strovant_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_options(${target} PRIVATE ${STROVANT_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY STROVANT_LIBRARIES ${target})
endfunction()

# strovant_tests(<library target> [DEPS <targets>...])
# One test program per library from tests/*_test.cpp; shared test helpers come in through DEPS.
function(strovant_tests lib)
  if(NOT STROVANT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe ${lib}_tests)
  add_executable(${exe} ${srcs})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${exe} PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${exe} PRIVATE ${STROVANT_WARNINGS})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${STROVANT_TEST_PROPERTIES} LABELS ${lib})
endfunction()
