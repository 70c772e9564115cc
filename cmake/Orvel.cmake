# Project-wide compile settings and the helpers that turn each layer into one
# static library and each test folder into one test binary.

set(ORVEL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Woverloaded-virtual -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVEL_WARNINGS -Wshadow=local)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O2 reports overlapping copies inside std::string that
    # cannot happen (fixed in GCC 13).
    list(APPEND ORVEL_WARNINGS -Wno-restrict)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Tests assign objects to themselves on purpose.
  list(APPEND ORVEL_WARNINGS -Wno-self-assign-overloaded)
endif()
if(ORVEL_WERROR)
  list(APPEND ORVEL_WARNINGS -Werror)
endif()

add_library(orvel_options INTERFACE)
target_compile_options(orvel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${ORVEL_WARNINGS}>)
# Every program links the whole of its layers, sanitized ones run to a few
# hundred megabytes: mold links them several times faster than GNU ld.
option(ORVEL_MOLD "Link with mold when it is installed" ON)
find_program(ORVEL_MOLD_PROGRAM mold)
if(ORVEL_MOLD AND ORVEL_MOLD_PROGRAM)
  target_link_options(orvel_options INTERFACE -fuse-ld=mold)
endif()
target_include_directories(orvel_options INTERFACE ${CMAKE_SOURCE_DIR})
if(ORVEL_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug information
  # makes the sanitized build much slower to compile and link. Set for the
  # folder rather than the options, so that ORVEL_TEST_CODE_FLAGS, which
  # the test folders add after it, can set the tests' own code apart.
  add_compile_options(-g1)
  target_compile_options(orvel_options INTERFACE -fsanitize=address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(orvel_options INTERFACE -fsanitize=address,undefined)
  # The tests start the sanitized programs thousands of times: built as
  # fixed-address programs, they leave the loader no relocations to apply
  # and start in two thirds of the time (the release build stays as
  # tools/run-driver builds it).
  target_compile_options(orvel_options INTERFACE -fno-pie)
  target_link_options(orvel_options INTERFACE -no-pie)
endif()
# A fuzz build instruments every library, not only the harnesses: coverage
# feedback from the code under test, and memory errors and undefined
# behaviour stop the run. The harnesses add the fuzzer's own main.
if(ORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVEL_FUZZ needs clang")
  endif()
  target_compile_options(orvel_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(orvel_options INTERFACE -fsanitize=address,undefined)
endif()
if(ORVEL_TSAN)
  target_compile_options(orvel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(orvel_options INTERFACE -fsanitize=thread)
endif()

# Each layer compiles its sources in batches (one translation unit a batch):
# most of a source's time goes to the headers it shares with its neighbours,
# and batching roughly halves the build.
# A bigger batch saves little more and costs the edit: a change to one
# source compiles its whole batch again, and GCC, sharing its inlining
# budget over a whole layer's unit, left the recording reader's number
# parsing out of line. 0 makes each layer one unit (tools/run-tests does so
# in its sanitized build, which is built whole once). Sources that declare
# a file-local name another source of their layer declares too compile
# apart from the layer's batches, in the groups below (ORVEL_UNITY_APART:
# each a unit of its own, its sources in the order listed), whose members
# declare no such name twice: a collision shows as a redefinition error.
# A group rather than a unit a source, as these were once: each unit
# parses the layer's headers again, most of a unit's time.
option(ORVEL_UNITY "Compile each layer library and test binary in batches of its sources" ON)
set(ORVEL_UNITY_BATCH 12 CACHE STRING "Sources per unit of a layer library (0: the whole layer)")
set(ORVEL_UNITY_TEST_BATCH 8 CACHE STRING "Sources per unit of a test binary (0: the whole binary)")
set(ORVEL_UNITY_APART
    "Common/Settings/SettingsArray.cpp Common/Settings/SettingsMap.cpp Common/Settings/XmlSettings.cpp"
    "Common/Devices/TouchDevice.cpp Common/Devices/TouchDeviceDisplay.cpp Common/Devices/VarrowTD.cpp
     Common/Devices/WebSocketServerDataMessageFilter.cpp Common/Devices/TwoFingerGestureFilters.cpp
     Common/Devices/VarrowGestureFilter.cpp"
    "Common/Devices/HVXContactDecoders.cpp Common/Devices/TouchDeviceConnection.cpp"
    "Common/Gestures/TrackRecognizerSM.cpp Common/Gestures/ZoomRotateRecognizers.cpp"
    "Common/DerazIrovud/TesselBehaviorMachine.cpp Common/DerazIrovud/TesselRecognizerPipeline.cpp"
    "Mac/Common/BezelWindowController.cpp")

# The standard headers most sources include, precompiled once and reused
# by every layer: a layer's unit spends a good part of its time parsing
# them otherwise. Only standard headers, so that a layer sees no header of
# another it could not include. Clang only: GCC 12 takes the precompiled
# standard headers' inlined code for the user's own and warns of overflows
# in it that its warnings otherwise leave to the library.
option(ORVEL_PCH "Precompile the common standard headers for the layers (clang)" ON)
if(ORVEL_PCH AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(ORVEL_PCH OFF)
endif()
if(ORVEL_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orvel_std_pch.cpp CONTENT "")
  add_library(orvel_std_pch OBJECT ${CMAKE_BINARY_DIR}/orvel_std_pch.cpp)
  target_link_libraries(orvel_std_pch PRIVATE orvel_options)
  target_precompile_headers(orvel_std_pch PRIVATE
      <algorithm> <array> <atomic> <cerrno> <charconv> <chrono> <climits> <cmath>
      <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <functional> <limits>
      <map> <memory> <mutex> <optional> <set> <span> <stdexcept> <string>
      <string_view> <type_traits> <utility> <variant> <vector>)
endif()

# orvel_layer(name DIRS dir... [EXCLUDE path...] LINKS lib...): every .cpp
# below the folders, minus the excluded sub-folders or files, becomes the
# static library `name`, which links the layers below it (LINKS) and nothing
# above: the graph has no cycles and links lowest last, without rescanning.
# A layer without sources yet is an interface library, so the graph stands
# before its first file arrives.
function(orvel_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LINKS" ${ARGN})
  set(srcs "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}(/|$)")
  endforeach()
  if(srcs)
    # The groups' sources go last, each group in its own order.
    set(batched ${srcs})
    set(grouped "")
    set(group_names "")
    set(group 0)
    foreach(members IN LISTS ORVEL_UNITY_APART)
      separate_arguments(members UNIX_COMMAND "${members}")
      list(TRANSFORM members PREPEND ${CMAKE_SOURCE_DIR}/)
      foreach(src IN LISTS members)
        if(src IN_LIST srcs)
          list(REMOVE_ITEM batched ${src})
          list(APPEND grouped ${src})
          list(APPEND group_names apart${group})
        endif()
      endforeach()
      math(EXPR group "${group} + 1")
    endforeach()
    add_library(${name} STATIC ${batched} ${grouped})
    target_link_libraries(${name} PUBLIC orvel_options ${ARG_LINKS})
    if(ORVEL_PCH)
      target_precompile_headers(${name} REUSE_FROM orvel_std_pch)
    endif()
    if(ORVEL_UNITY)
      # Batches of ORVEL_UNITY_BATCH neighbours (0: all of them), then the
      # groups, each a unit.
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      set(index 0)
      foreach(src IN LISTS batched)
        set(batch 0)
        if(ORVEL_UNITY_BATCH GREATER 0)
          math(EXPR batch "${index} / ${ORVEL_UNITY_BATCH}")
        endif()
        set_source_files_properties(${src} TARGET_DIRECTORY ${name} PROPERTIES UNITY_GROUP batch${batch})
        math(EXPR index "${index} + 1")
      endforeach()
      foreach(src group_name IN ZIP_LISTS grouped group_names)
        set_source_files_properties(${src} TARGET_DIRECTORY ${name} PROPERTIES UNITY_GROUP ${group_name})
      endforeach()
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE orvel_options ${ARG_LINKS})
  endif()
endfunction()

# orvel_test_binary(name dir LINKS lib... [SEAMS file] [ONLY|EXCEPT file...]
#                   [COST n] [SLICES n] [TIMEOUT s]):
# one GoogleTest binary from every *.cpp below tests/dir (ONLY: those of the
# folder named, EXCEPT: all but those), linking the layers it tests (and
# through them those below), registered test by test with CTest, or, with
# ORVEL_TEST_SHARDS=N, as N CTest tests that each run a slice of the binary
# (starting a sanitized binary costs more than most tests do; SLICES n makes
# it n times N slices, for tests that mostly wait on the programs they
# start); either way each test is labelled with the binary's name (ctest
# -L), and CTest starts those of a higher COST first. TIMEOUT bounds each
# test, where a test is one CTest test (120 s unless said). SEAMS names
# the source under tests/Support/Seams/ that fills the platform seams of the
# portable classes these tests make (see Common/Foundation/PlatformSeam.h).
# Every CTest entry runs with folders of its own, Testing/Folders/<entry>
# of the build folder (tools/run-tests empties them before it runs): HOME,
# XDG_CONFIG_HOME, the user's and the local Library. A program a test starts
# keeps them (tests/Support/ChildEnvironment.h), so that no test reads or
# writes the account's own preferences, or as root the machine's, which
# every account's driver reads.
function(orvel_own_folders_of test out)
  set(root ${CMAKE_BINARY_DIR}/Testing/Folders/${test})
  set(${out} "HOME=${root}/home;XDG_CONFIG_HOME=${root}/home/.config;ORVEL_USER_LIBRARY=${root}/user/Library;ORVEL_LOCAL_LIBRARY=${root}/local/Library" PARENT_SCOPE)
endfunction()

function(orvel_own_folders)
  foreach(test IN LISTS ARGN)
    orvel_own_folders_of(${test} folders)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${folders})
  endforeach()
endfunction()

function(orvel_test_binary name dir)
  cmake_parse_arguments(ARG "" "SEAMS;COST;SLICES;TIMEOUT" "LINKS;ONLY;EXCEPT" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/fixtures/")
  if(ARG_ONLY)
    list(TRANSFORM ARG_ONLY PREPEND ${CMAKE_SOURCE_DIR}/tests/${dir}/)
    foreach(src IN LISTS ARG_ONLY)
      if(NOT src IN_LIST srcs)
        message(FATAL_ERROR "${name}: ${src} is no test source of tests/${dir}")
      endif()
    endforeach()
    set(srcs ${ARG_ONLY})
  endif()
  if(ARG_EXCEPT)
    list(TRANSFORM ARG_EXCEPT PREPEND ${CMAKE_SOURCE_DIR}/tests/${dir}/)
    list(REMOVE_ITEM srcs ${ARG_EXCEPT})
  endif()
  if(NOT srcs)
    return()
  endif()
  if(ARG_SEAMS)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/Support/Seams/${ARG_SEAMS})
  endif()
  add_executable(${name} ${srcs} $<TARGET_OBJECTS:orvel_test_main>)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} orvel_testsupport GTest::gtest GTest::gmock)
  # GoogleTest's headers cost more to parse than most tests do to compile:
  # every test binary uses the one header made for the shared main.
  target_precompile_headers(${name} REUSE_FROM orvel_test_main)
  # Batched like the layers, but with no source on its own: a batch is any
  # run of neighbours, so a test source gives its file-local names names of
  # its own, and a helper two sources need lives once in a header.
  if(ORVEL_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVEL_UNITY_TEST_BATCH})
    # A test's fixture often sits in an anonymous namespace, and the test
    # classes GoogleTest makes from it do not: GCC takes a batched source for
    # a header and warns of each, though none is seen from another file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # GCC 12 at -O2 takes the short-string buffer of a std::string built by
  # concatenation for the whole string and warns of bounds it does not
  # cross; the tests build many such strings. Clang checks them as usual.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  target_compile_definitions(${name} PRIVATE
      ORVEL_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/${dir}")
  # CTest starts the tests of the highest COST first, and without the times
  # of an earlier run (a fresh build) it has no other guide: the longest
  # binaries say so, so that they do not start last and run on alone.
  set(cost 0)
  if(ARG_COST)
    set(cost ${ARG_COST})
  endif()
  if(ORVEL_TEST_SHARDS GREATER 0)
    set(shards ${ORVEL_TEST_SHARDS})
    if(ARG_SLICES)
      math(EXPR shards "${ORVEL_TEST_SHARDS} * ${ARG_SLICES}")
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}.shard${i} COMMAND ${name}
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(${name}.shard${i} PROPERTIES TIMEOUT 900 LABELS ${name} COST ${cost}
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      orvel_own_folders(${name}.shard${i})
    endforeach()
  else()
    # The bound only catches a hang: a ThreadSanitizer build runs many
    # times slower, and more so on a busy machine.
    set(timeout 120)
    if(ARG_TIMEOUT)
      set(timeout ${ARG_TIMEOUT})
    endif()
    if(ORVEL_TSAN AND timeout LESS 600)
      set(timeout 600)
    endif()
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${timeout} LABELS ${name} COST ${cost})
    # The entries are known once the binary lists them: CTest reads this
    # after the list, and gives each its folders.
    orvel_own_folders_of([=[@test@]=] folders)
    string(REPLACE "@test@" "\${test}" folders "${folders}")
    set(own ${CMAKE_CURRENT_BINARY_DIR}/${name}_own_folders.cmake)
    file(WRITE ${own} "foreach(test IN LISTS ${name}_TESTS)\n"
                      "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${folders}\")\n"
                      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${own})
  endif()
endfunction()
