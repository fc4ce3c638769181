# Helpers that give every folder the same shape: include/ for public headers,
# src/ for sources, tests/ for GoogleTest files (one test executable per folder).

set(CORVALO_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Runs a display test on an Xvfb of its own (Testing/display/run-with-xvfb).
set(CORVALO_XVFB_WRAPPER ${CMAKE_CURRENT_LIST_DIR}/../Testing/display/run-with-xvfb)
# Toolkit and font caches that live until the process ends are not leaks of ours; headless
# painting uses the font libraries too.
set(CORVALO_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/../Testing/display/lsan.supp)

# corvalo_library(<name> [QUOTE_INCLUDES] [LIBS <public libs>...] [PRIVATE_LIBS ...])
# QUOTE_INCLUDES publishes include/ with -iquote: only #include "..." finds those
# headers, so a header such as "sys/file.h" never hides the C library's <sys/file.h>.
function(corvalo_library name)
  cmake_parse_arguments(ARG "QUOTE_INCLUDES" "" "LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  list(APPEND srcs ${ARG_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
      if(ARG_QUOTE_INCLUDES)
        target_compile_options(${name} PUBLIC -iquote ${CMAKE_CURRENT_SOURCE_DIR}/include)
      else()
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
      endif()
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
      target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# Adds the version note (file and product version, four numbers each) to an executable.
function(corvalo_add_version_note target)
  cmake_parse_arguments(ARG "" "FILE_VERSION;PRODUCT_VERSION" "" ${ARGN})
  if(NOT ARG_FILE_VERSION)
    set(ARG_FILE_VERSION ${CORVALO_FILE_VERSION})
  endif()
  if(NOT ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION ${CORVALO_PRODUCT_VERSION})
  endif()
  string(REPLACE "." ";" fv "${ARG_FILE_VERSION}")
  string(REPLACE "." ";" pv "${ARG_PRODUCT_VERSION}")
  list(GET fv 0 f0)
  list(GET fv 1 f1)
  list(GET fv 2 f2)
  list(GET fv 3 f3)
  list(GET pv 0 p0)
  list(GET pv 1 p1)
  list(GET pv 2 p2)
  list(GET pv 3 p3)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.S)
  file(WRITE ${out}.in
"/* generated: version note of ${target} */
    .section .note.corvalo.version,\"a\",@note
    .balign 4
    .long 8
    .long 32
    .long 1
    .asciz \"Corvalo\"
    .long ${f0}, ${f1}, ${f2}, ${f3}
    .long ${p0}, ${p1}, ${p2}, ${p3}
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# corvalo_executable(<target> OUTPUT_NAME <file name> [LIBS ...] [SOURCES ...])
# Sources default to src/*.cpp of the folder.
function(corvalo_executable target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;FILE_VERSION;PRODUCT_VERSION" "LIBS;SOURCES" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(NOT srcs)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}" SUFFIX "")
  endif()
  corvalo_add_version_note(${target} FILE_VERSION "${ARG_FILE_VERSION}" PRODUCT_VERSION "${ARG_PRODUCT_VERSION}")
endfunction()

# corvalo_embed_resources(<target> <TYPE> <ID> <file> [<TYPE> <ID> <file> ...])
# Embeds files into <target> so that sys::FindResource(TYPE, ID) returns their bytes.
# TYPE is a name (BIN, PNG) or a number (100).
function(corvalo_embed_resources target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR rem "${n} % 3")
  if(NOT rem EQUAL 0)
    message(FATAL_ERROR "corvalo_embed_resources: arguments come in triples TYPE ID FILE")
  endif()
  set(asm "/* generated: resources of ${target} */\n    .section .rodata.corvalo_resources,\"a\"\n")
  set(cpp "// generated: resources of ${target}\n#include \"sys/resource.h\"\n#include <cstddef>\n")
  set(reg "")
  set(deps "")
  set(i 0)
  while(i LESS n)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET args ${i} rtype)
    list(GET args ${j} rid)
    list(GET args ${k} rfile)
    if(NOT IS_ABSOLUTE "${rfile}")
      set(rfile ${CMAKE_CURRENT_SOURCE_DIR}/${rfile})
    endif()
    string(MAKE_C_IDENTIFIER "corvalo_res_${target}_${rtype}_${rid}" sym)
    string(APPEND asm "    .balign 16\n    .global ${sym}\n${sym}:\n    .incbin \"${rfile}\"\n    .global ${sym}_end\n${sym}_end:\n    .byte 0\n")
    string(APPEND cpp "extern \"C\" const unsigned char ${sym}[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
    string(APPEND reg "    sys::RegisterResource(L\"${rtype}\", ${rid}, ${sym}, static_cast<std::size_t>(${sym}_end - ${sym}));\n")
    list(APPEND deps ${rfile})
    math(EXPR i "${i} + 3")
  endwhile()
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND cpp "namespace {\nstruct Registrar {\n  Registrar() {\n${reg}  }\n};\nconst Registrar registrar;\n}  // namespace\n")
  set(asm_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S)
  set(cpp_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  file(WRITE ${asm_out}.in "${asm}")
  file(WRITE ${cpp_out}.in "${cpp}")
  configure_file(${asm_out}.in ${asm_out} COPYONLY)
  configure_file(${cpp_out}.in ${cpp_out} COPYONLY)
  set_source_files_properties(${asm_out} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${asm_out} ${cpp_out})
  target_link_libraries(${target} PRIVATE system)
endfunction()

# corvalo_tests(LIBS <libs...> [SEPARATE <test sources...>]): one test executable per folder, <prefix>_tests, built
# from every tests/test_*.cpp (CTest still lists each test on its own, and runs each in
# a process of its own), and one helper program per tests/helper_*.cpp (tests find
# helpers beside themselves). The folder's test target is returned in
# CORVALO_TEST_TARGET so the folder can add definitions and dependencies to it.
# One executable per folder keeps the number of (sanitized, slow) links small.
# Display tests (tests/test_display*.cpp) form a second executable, <prefix>_display_tests
# (CORVALO_DISPLAY_TEST_TARGET): each of its tests runs on an Xvfb of its own and
# carries the label "display"; every other test runs headless, whatever display the
# developer has.
function(corvalo_tests)
  set(CORVALO_TEST_TARGET "" PARENT_SCOPE)
  set(CORVALO_DISPLAY_TEST_TARGET "" PARENT_SCOPE)
  if(NOT CORVALO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS;SOURCES;SEPARATE" ${ARGN})
  # Test sources whose file-scope names or macros clash with another test source of the
  # same program are compiled on their own, outside the batches (corvalo_test_unity_build).
  foreach(f IN LISTS ARG_SEPARATE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX ${folder})
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/helper_*.cpp)
  set(helper_targets "")
  foreach(h IN LISTS helpers)
    get_filename_component(hn ${h} NAME_WE)
    set(t ${ARG_PREFIX}_${hn})
    add_executable(${t} ${h})
    target_link_libraries(${t} PRIVATE ${ARG_LIBS} testing)
    set_target_properties(${t} PROPERTIES OUTPUT_NAME ${hn} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests)
    corvalo_add_version_note(${t})
    list(APPEND helper_targets ${t})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  file(GLOB display_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_display*.cpp)
  if(display_tests)
    list(REMOVE_ITEM tests ${display_tests})
  endif()
  foreach(kind IN ITEMS plain display)
    if(kind STREQUAL "plain")
      set(srcs ${tests})
      set(t ${ARG_PREFIX}_tests)
    else()
      set(srcs ${display_tests})
      set(t ${ARG_PREFIX}_display_tests)
    endif()
    if(NOT srcs)
      continue()
    endif()
    list(SORT srcs)
    add_executable(${t} ${srcs} ${ARG_SOURCES})
    target_link_libraries(${t} PRIVATE ${ARG_LIBS} testing GTest::gmock GTest::gtest_main)
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tests)
    corvalo_test_precompiled_headers(${t})
    corvalo_test_unity_build(${t})
    corvalo_add_version_note(${t})
    if(helper_targets)
      add_dependencies(${t} ${helper_targets})
    endif()
    if(kind STREQUAL "plain")
      # Headless tests paint with the toolkit's font libraries too, whose caches live
      # until the process ends.
      # A test gives up on its own deadlines (each far above the slow case) and says what
      # it waited for; the runner's limit lies above the longest of them.
      gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600 TEST_PREFIX "${ARG_PREFIX}."
                           PROPERTIES TIMEOUT 900 ENVIRONMENT CORVALO_HEADLESS=1 ENVIRONMENT_MODIFICATION
                           "LSAN_OPTIONS=set:suppressions=${CORVALO_LSAN_SUPPRESSIONS}:print_suppressions=0")
      set(CORVALO_TEST_TARGET ${t} PARENT_SCOPE)
    else()
      set_target_properties(${t} PROPERTIES CROSSCOMPILING_EMULATOR ${CORVALO_XVFB_WRAPPER})
      # A display test acts as a person with a real window (clicks, keys, looks at the
      # screen): it runs alone, so no other test's load delays a window past a click.
      gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600 TEST_PREFIX "${ARG_PREFIX}."
                           PROPERTIES TIMEOUT 1800 LABELS display RUN_SERIAL TRUE)
      set(CORVALO_DISPLAY_TEST_TARGET ${t} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The heavy headers that nearly every test includes and that never change between
# builds, compiled once per test executable.
function(corvalo_test_precompiled_headers target)
  if(NOT CORVALO_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <string> <vector> <map> <memory> <filesystem> <thread> <functional> <chrono> <mutex>)
endfunction()

# Compiles the test sources of a test executable in batches of CORVALO_UNITY_BATCH. A test
# source may opt out with the source property SKIP_UNITY_BUILD_INCLUSION (a very large one
# is better compiled beside the batches).
function(corvalo_test_unity_build target)
  if(NOT CORVALO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVALO_UNITY_BATCH})
endfunction()

# corvalo_bench(<name> <sources...> LIBS ...): a Google Benchmark target (not a test).
function(corvalo_bench name)
  if(NOT CORVALO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
endfunction()
