# korvello_area(<target> DIR <dir> [DEPS ...] [PUBLIC_DEPS ...] [TEST_DEPS ...] [TESTING_DEPS ...]
#               [LABELS ...] [SERIAL_TESTS] [SERIAL_TEST_FILTER <gtest filter>]
#               [MODEL_TEST_FILTER <gtest filter>])
#
# One library per area folder. Sources are globbed so that new files need no
# edit here:
#   <dir>/**/*.cpp          the area library <target>
#   <dir>/**/*_test.cpp     the area's test executable <target>_tests (GoogleTest)
#   <dir>/**/testing/*.cpp  test doubles in <target>_testing, never linked by the application
#                           and made only with KORVELLO_BUILD_TESTS
# Links say what the files include (the layer check holds them to it): DEPS
# for what only the library's sources include, PUBLIC_DEPS for what its
# headers include, TEST_DEPS for what the tests include beyond the library
# (the testing library among them), TESTING_DEPS for what the testing
# library includes (the library itself when the keyword is left out, nothing
# of ours when it is given empty).
# Files under <dir>/**/tools/ and <dir>/**/fuzz/ are left to the area's own CMakeLists.
# In a sanitizer build (KORVELLO_SANITIZE) an area's test executable holds
# only its test files that KORVELLO_SANITIZER_TESTS (thread) or
# KORVELLO_ADDRESS_SANITIZER_TESTS (address; both in the top CMakeLists.txt)
# names, and exists only when there is one; it joins the target
# `korvello_sanitizer_tests`. Tests
# of areas marked SERIAL_TESTS run with processors to spare (KORVELLO_ALONE):
# they play and record audio in real time through a sound server, which a
# machine busy with other tests starves; SERIAL_TEST_FILTER treats only the
# tests it matches so, the rest run alongside others. MODEL_TEST_FILTER
# labels the tests it matches "model" instead (they run large stand-in
# models). Without KORVELLO_BUILD_TESTS no area gets one.
set(KORVELLO_WARNINGS -Wall -Wextra)

# The test property of a test that needs processors to spare (real-time
# sound, a window driven over its accessibility tree): it takes
# KORVELLO_ALONE_PROCESSORS of CTest's parallel slots. On a machine of that
# many processors or fewer (CTest's -j at most that) it runs alone, as
# RUN_SERIAL would; on a larger one a few run side by side with lighter
# tests instead of queueing at the end of the run.
set(KORVELLO_ALONE_PROCESSORS 4 CACHE STRING "CTest slots a test that needs processors to spare takes")
set(KORVELLO_ALONE PROCESSORS ${KORVELLO_ALONE_PROCESSORS})

# Unity builds: each library and test program compiles its files together,
# as one translation unit (or batches of KORVELLO_UNITY_BATCH_SIZE files),
# which parses the shared headers and emits their inline code once instead of
# once per file: a clean build takes about half the compiler time. Files of
# one target therefore share a translation unit: helpers in anonymous
# namespaces need names of their own file, and no macro may stay defined at
# a file's end. Off, each file compiles alone, which makes edit-compile turns
# on one file quicker (-DKORVELLO_UNITY_BUILD=OFF).
option(KORVELLO_UNITY_BUILD "Compile each target's files as one translation unit" ON)
set(KORVELLO_UNITY_BATCH_SIZE 0 CACHE STRING "Files per unity batch; 0 puts all of a target's files in one")

function(korvello_unity target)
  if(KORVELLO_UNITY_BUILD)
    # A type of an anonymous namespace inside an included file is what a
    # batch is made of; g++ warns about it only because the file is not the
    # main one.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${KORVELLO_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Test programs spend far more time in the compiler than running: in an
# optimized build they compile at -O1 (the last -O on the line wins), which
# cuts a test file's compile time and still finds what only optimized code
# shows; in the test command's build (Check) at -O0, a third less again,
# while the libraries they test stay optimized. The test precompiled header
# gets the same level so that it is reused.
set(KORVELLO_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-O1>$<$<CONFIG:Check>:-O0>)

# Headers nearly every file parses; precompiled once per target they cut most
# of a test file's compile time.
# (C++ only: a target may hold a C file.)
set(KORVELLO_PCH_HEADERS)
foreach(header <algorithm> <cstdint> <functional> <map> <memory> <optional> <string> <string_view> <utility>
               <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
  list(APPEND KORVELLO_PCH_HEADERS "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
endforeach()
set(KORVELLO_TEST_PCH_HEADERS ${KORVELLO_PCH_HEADERS} "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>"
  "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")

# The translation unit of every shared precompiled header; written only when
# it changes, so that a new configure rebuilds nothing.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/korvello_pch.cpp CONTENT "// The translation unit of the shared precompiled headers.\n")

# One precompiled header for all test programs, built once and reused: test
# files parse GoogleTest and gmock, which it saves them. Libraries parse their
# headers themselves: a shared header gained them nothing and cost a small
# unit more than it saved. A target whose flags differ (Qt's -fPIC) falls
# back to parsing the headers, which is only slower.
function(korvello_make_pch_targets)
  if(TARGET korvello_test_pch OR NOT KORVELLO_BUILD_TESTS)
    return()
  endif()
  add_library(korvello_test_pch OBJECT ${PROJECT_BINARY_DIR}/korvello_pch.cpp)
  target_compile_options(korvello_test_pch PRIVATE ${KORVELLO_WARNINGS} ${KORVELLO_TEST_OPTIMIZATION})
  target_link_libraries(korvello_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
    GTest::gmock GTest::gtest)
  target_compile_definitions(korvello_test_pch PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_precompile_headers(korvello_test_pch PRIVATE ${KORVELLO_TEST_PCH_HEADERS})
endfunction()

# Every target compiles with the flags the shared precompiled headers are
# made with, whatever it links, so that one Asio configuration holds throughout.
function(korvello_pch_flags target)
  target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_definitions(${target} PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
endfunction()

function(korvello_area target)
  cmake_parse_arguments(A "SERIAL_TESTS" "DIR;SERIAL_TEST_FILTER;MODEL_TEST_FILTER" "DEPS;PUBLIC_DEPS;TEST_DEPS;TESTING_DEPS;LABELS;EXCLUDE"
    ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  set(testing_sources)
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${A_DIR} ${src})
    set(skip FALSE)
    foreach(pattern IN LISTS A_EXCLUDE)
      if(rel MATCHES "${pattern}")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip OR rel MATCHES "(^|/)(tools|fuzz|host)/")
      continue()
    elseif(rel MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(rel MATCHES "(^|/)testing/")
      list(APPEND testing_sources ${src})
    elseif(rel MATCHES "_bench\\.cpp$")
      continue()
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  if(lib_sources)
    target_compile_options(${target} PRIVATE ${KORVELLO_WARNINGS})
    korvello_pch_flags(${target})
    target_link_libraries(${target} PRIVATE ${A_DEPS})
    target_link_libraries(${target} PUBLIC ${A_PUBLIC_DEPS})
    korvello_unity(${target})
  else()
    target_link_libraries(${target} INTERFACE ${A_DEPS} ${A_PUBLIC_DEPS})
  endif()

  # Test doubles exist only for the tests: a build without them
  # (./run.sh) has no GoogleTest to link them with.
  if(testing_sources AND KORVELLO_BUILD_TESTS)
    add_library(${target}_testing STATIC ${testing_sources})
    target_compile_options(${target}_testing PRIVATE ${KORVELLO_WARNINGS} ${KORVELLO_TEST_OPTIMIZATION})
    # Without the keyword the testing library uses the library; given empty,
    # nothing of ours.
    if(NOT A_TESTING_DEPS AND NOT "TESTING_DEPS" IN_LIST A_KEYWORDS_MISSING_VALUES)
      set(A_TESTING_DEPS ${target})
    endif()
    target_include_directories(${target}_testing PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target}_testing PUBLIC ${A_TESTING_DEPS})
    korvello_unity(${target}_testing)
  endif()

  if(NOT KORVELLO_BUILD_TESTS)
    set(test_sources)
  elseif(KORVELLO_SANITIZE)
    set(selected)
    set(listed ${KORVELLO_SANITIZER_TESTS})
    if(KORVELLO_SANITIZE STREQUAL "address")
      set(listed ${KORVELLO_ADDRESS_SANITIZER_TESTS})
    endif()
    foreach(src IN LISTS test_sources)
      file(RELATIVE_PATH from_root ${PROJECT_SOURCE_DIR} ${src})
      foreach(entry IN LISTS listed)
        string(LENGTH "${entry}" length)
        string(SUBSTRING "${from_root}" 0 ${length} head)
        if(head STREQUAL entry)
          list(APPEND selected ${src})
          break()
        endif()
      endforeach()
    endforeach()
    set(test_sources ${selected})
  endif()
  if(test_sources)
    add_executable(${target}_tests ${test_sources})
    if(KORVELLO_SANITIZE)
      if(NOT TARGET korvello_sanitizer_tests)
        add_custom_target(korvello_sanitizer_tests)
      endif()
      add_dependencies(korvello_sanitizer_tests ${target}_tests)
    endif()
    target_compile_options(${target}_tests PRIVATE ${KORVELLO_WARNINGS} ${KORVELLO_TEST_OPTIMIZATION})
    korvello_make_pch_targets()
    target_precompile_headers(${target}_tests REUSE_FROM korvello_test_pch)
    korvello_pch_flags(${target}_tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    korvello_unity(${target}_tests)
    if(NOT A_LABELS)
      set(A_LABELS unit)
    endif()
    set(serial FALSE)
    set(alone)
    if(A_SERIAL_TESTS)
      set(serial TRUE)
      set(alone ${KORVELLO_ALONE})
    endif()
    # The model tests are discovered apart and left out of the other passes.
    set(not_model "")
    if(A_MODEL_TEST_FILTER)
      gtest_discover_tests(${target}_tests
        DISCOVERY_TIMEOUT 60 TEST_FILTER "${A_MODEL_TEST_FILTER}"
        PROPERTIES LABELS model TIMEOUT 300 ${alone})
      set(not_model "-${A_MODEL_TEST_FILTER}")
    endif()
    if(A_SERIAL_TEST_FILTER AND NOT serial)
      if(A_MODEL_TEST_FILTER)
        set(not_model ":${A_MODEL_TEST_FILTER}")
      endif()
      gtest_discover_tests(${target}_tests
        DISCOVERY_TIMEOUT 60 TEST_FILTER "-${A_SERIAL_TEST_FILTER}${not_model}"
        PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300)
      if(A_MODEL_TEST_FILTER)
        set(not_model "-${A_MODEL_TEST_FILTER}")
      endif()
      gtest_discover_tests(${target}_tests
        DISCOVERY_TIMEOUT 60 TEST_FILTER "${A_SERIAL_TEST_FILTER}${not_model}"
        PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300 ${KORVELLO_ALONE})
    else()
      gtest_discover_tests(${target}_tests
        DISCOVERY_TIMEOUT 60 TEST_FILTER "${not_model}"
        PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300 ${alone})
    endif()
  endif()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name
# order: folders whose facilities are separate targets (platform/, libs/, ...).
function(korvello_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Qt's headers are the heaviest a view parses, and Qt compiles with -fPIC,
# which the shared precompiled headers are not built with: the Qt areas share
# a precompiled header of their own (and one for their tests). Call after the
# area's korvello_area(); the caller has found Qt6 Widgets and Test.
function(korvello_use_qt_pch target)
  if(NOT TARGET korvello_qt_pch)
    set(qt_headers ${KORVELLO_PCH_HEADERS})
    foreach(header <QApplication> <QWidget> <QPushButton> <QLabel> <QPainter> <QObject> <QString>)
      list(APPEND qt_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    add_library(korvello_qt_pch OBJECT ${PROJECT_BINARY_DIR}/korvello_pch.cpp)
    target_compile_options(korvello_qt_pch PRIVATE ${KORVELLO_WARNINGS})
    target_link_libraries(korvello_qt_pch PRIVATE korvello_core Qt6::Widgets)
    target_compile_definitions(korvello_qt_pch PRIVATE QT_NO_KEYWORDS)
    target_precompile_headers(korvello_qt_pch PRIVATE ${qt_headers})

    if(KORVELLO_BUILD_TESTS)
      set(qt_test_headers ${KORVELLO_TEST_PCH_HEADERS})
      foreach(header <QApplication> <QWidget> <QPushButton> <QLabel> <QPainter> <QObject> <QString> <QTest>
                     <QSignalSpy>)
        list(APPEND qt_test_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
      endforeach()
      add_library(korvello_qt_test_pch OBJECT ${PROJECT_BINARY_DIR}/korvello_pch.cpp)
      target_compile_options(korvello_qt_test_pch PRIVATE ${KORVELLO_WARNINGS} ${KORVELLO_TEST_OPTIMIZATION})
      target_link_libraries(korvello_qt_test_pch PRIVATE korvello_core GTest::gmock GTest::gtest Qt6::Widgets Qt6::Test)
      target_compile_definitions(korvello_qt_test_pch PRIVATE QT_NO_KEYWORDS)
      target_precompile_headers(korvello_qt_test_pch PRIVATE ${qt_test_headers})
    endif()
  endif()
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM korvello_qt_pch)
  endif()
  if(TARGET ${target}_tests)
    get_target_property(test_pch_dir korvello_qt_test_pch BINARY_DIR)
    if(test_pch_dir STREQUAL CMAKE_CURRENT_BINARY_DIR)
      set_target_properties(${target}_tests PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM korvello_qt_test_pch)
    else()
      # Qt's test header bakes the test's build folder into a macro, so a
      # test header precompiled in another folder does not fit.
      set_target_properties(${target}_tests PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endfunction()

# The build-time generators of test models and references compute with
# numpy and torch on one thread: their products are small, and a BLAS or
# OpenMP thread per core spinning beside them took four to ten times their
# processor time for the same files.
set(KORVELLO_GENERATOR_ENV ${CMAKE_COMMAND} -E env OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1)

# One set of stand-in models for a test program, made at build time by a
# generator under Debian's python3 (numpy, onnx) into
# <binary dir>/<FOLDER> ("<key>-models" with "-" for "_" by default), again
# only when the generator or one of DEPENDS changes; the folder (or CLEAR)
# is emptied first, so no file of an earlier run survives. The target is
# korvello_<key>_test_models and the tests find the folder as
# KORVELLO_<KEY>_MODELS, unless NO_DEFINE. The generator is called with
# BEFORE, the folder, then AFTER; <key>_models names the folder afterwards.
# With KORVELLO_TEST_DATA_FROM (a build of the same sources, already built)
# the tests read that build's folder and nothing is made here.
#
#   korvello_test_models(kokoro korvello_sondrel_tests tools/make_kokoro_models.py
#     COMMENT "Making the Kokoro test models")
function(korvello_test_models key tests tool)
  cmake_parse_arguments(PARSE_ARGV 3 A "NO_DEFINE" "FOLDER;COMMENT" "BEFORE;AFTER;CLEAR;DEPENDS")
  find_program(KORVELLO_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  if(NOT A_FOLDER)
    string(REPLACE "_" "-" A_FOLDER "${key}-models")
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${A_FOLDER})
  if(KORVELLO_TEST_DATA_FROM)
    korvello_test_data_path(folder ${folder})
    add_custom_target(korvello_${key}_test_models)
  else()
    if(NOT A_CLEAR)
      set(A_CLEAR ${folder})
    endif()
    add_custom_command(OUTPUT ${folder}/stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${A_CLEAR}
      COMMAND ${KORVELLO_GENERATOR_ENV} ${KORVELLO_SYSTEM_PYTHON} ${tool} ${A_BEFORE} ${folder} ${A_AFTER}
      COMMAND ${CMAKE_COMMAND} -E touch ${folder}/stamp
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/testdata/tools/tone_model_helpers.py ${A_DEPENDS}
      COMMENT "${A_COMMENT}")
    add_custom_target(korvello_${key}_test_models DEPENDS ${folder}/stamp)
  endif()
  add_dependencies(${tests} korvello_${key}_test_models)
  if(NOT A_NO_DEFINE)
    string(TOUPPER "${key}" upper)
    target_compile_definitions(${tests} PRIVATE KORVELLO_${upper}_MODELS="${folder}")
  endif()
  set(${key}_models ${folder} PARENT_SCOPE)
endfunction()

# korvello_test_data_path(<out> <path in this build>): where a build made with
# KORVELLO_TEST_DATA_FROM finds that path's generated test data: the same
# place in the other build.
function(korvello_test_data_path out path)
  file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${path})
  set(${out} ${KORVELLO_TEST_DATA_FROM}/${relative} PARENT_SCOPE)
endfunction()

# korvello_address_sanitized_copies(<suffix> <target>...): for each library,
# an object library <target><suffix> of the same sources, flags and links,
# compiled with the address sanitizer, whose links name the other copies
# instead of the originals. A program that links every copy (their objects
# come only to a target that links them directly) and the sanitizer's
# runtime has its code under the sanitizer and the layers below as the
# build made them: its allocations all go through the sanitizer's heap, so
# any access of the copied code to freed memory is reported. The layer
# check leaves object libraries out.
# Without optimization: the copies compile in half the time, and the window
# code they hold spends its time waiting for the user, not computing.
set(KORVELLO_ADDRESS_SANITIZED_COPY_FLAGS -O0 -fsanitize=address -fno-omit-frame-pointer)
function(korvello_address_sanitized_copies suffix)
  set(originals ${ARGN})
  foreach(original IN LISTS originals)
    set(copy ${original}${suffix})
    get_target_property(source_dir ${original} SOURCE_DIR)
    get_target_property(sources ${original} SOURCES)
    set(absolute)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      list(APPEND absolute ${source})
    endforeach()
    add_library(${copy} OBJECT ${absolute})
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES
                     INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES
                     POSITION_INDEPENDENT_CODE AUTOMOC AUTORCC UNITY_BUILD UNITY_BUILD_MODE
                     UNITY_BUILD_BATCH_SIZE)
      get_target_property(value ${original} ${property})
      if(NOT value STREQUAL "value-NOTFOUND")
        korvello_name_copies(value "${value}" ${suffix} ${originals})
        set_property(TARGET ${copy} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    target_compile_options(${copy} PRIVATE ${KORVELLO_ADDRESS_SANITIZED_COPY_FLAGS})
  endforeach()
endfunction()

# korvello_name_copies(<out> <value> <suffix> <original>...): the value (a
# list, generator expressions allowed) with each original named by its copy.
function(korvello_name_copies out value suffix)
  foreach(original IN LISTS ARGN)
    # Twice: two neighbours share the separator between them.
    foreach(pass 1 2)
      string(REGEX REPLACE "(^|[;:,<>])${original}($|[;:,<>])" "\\1${original}${suffix}\\2" value "${value}")
    endforeach()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
