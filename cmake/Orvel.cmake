# Project-wide compile settings and the helpers that turn each layer folder
# into one static library and one test binary.

set(ORVEL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Woverloaded-virtual -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVEL_WARNINGS -Wshadow=local)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Tests assign objects to themselves on purpose.
  list(APPEND ORVEL_WARNINGS -Wno-self-assign-overloaded)
endif()
if(ORVEL_WERROR)
  list(APPEND ORVEL_WARNINGS -Werror)
endif()

add_library(orvel_options INTERFACE)
target_compile_options(orvel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${ORVEL_WARNINGS}>)
target_include_directories(orvel_options INTERFACE ${CMAKE_SOURCE_DIR})
if(ORVEL_SANITIZE)
  target_compile_options(orvel_options INTERFACE -fsanitize=address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(orvel_options INTERFACE -fsanitize=address,undefined)
endif()
if(ORVEL_TSAN)
  target_compile_options(orvel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(orvel_options INTERFACE -fsanitize=thread)
endif()

set(ORVEL_LAYERS "")

# orvel_layer(name dir [EXCLUDE path...]): every .cpp below dir, minus the
# excluded sub-folders or files, becomes the static library `name`.
function(orvel_layer name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}(/|$)")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC orvel_options LibXml2::LibXml2 ZLIB::ZLIB Threads::Threads)
    set(ORVEL_LAYERS ${ORVEL_LAYERS} ${name} PARENT_SCOPE)
  endif()
endfunction()

# orvel_all: every layer, linked as one group since the layers reach each
# other through factories in both directions.
function(orvel_link_all)
  add_library(orvel_all INTERFACE)
  target_link_libraries(orvel_all INTERFACE orvel_options)
  if(ORVEL_LAYERS)
    string(REPLACE ";" "," group "${ORVEL_LAYERS}")
    target_link_libraries(orvel_all INTERFACE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
endfunction()

# orvel_test_binary(name dir [EXCLUDE path...]): one GoogleTest binary from
# every *.cpp below tests/dir, registered test by test with CTest.
function(orvel_test_binary name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/${ex}(/|$)")
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/fixtures/")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/TestMain.cpp)
  target_link_libraries(${name} PRIVATE orvel_all orvel_testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
      ORVEL_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/${dir}")
  gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120)
endfunction()
