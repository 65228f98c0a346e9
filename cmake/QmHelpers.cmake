# qm_add_existing_subdirs(dir...): adds each listed folder that has a
# CMakeLists.txt, so layers and components can land one at a time.
function(qm_add_existing_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# qm_add_all_subdirs(): adds every direct subfolder that has a CMakeLists.txt.
function(qm_add_all_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qm_sdk_component(name sources...): a static (position-independent) part of
# the card library. Tests link the component directly; the shared library
# Qm4400ruzplay takes every component whole.
function(qm_sdk_component name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QM_SDK_COMPONENTS ${name})
endfunction()

# The tag of this build folder in the named-object namespaces of the card test
# programs, so that test runs of two checkouts on one machine never meet.
string(MD5 QM_TEST_NAMESPACE_TAG "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${QM_TEST_NAMESPACE_TAG}" 0 6 QM_TEST_NAMESPACE_TAG)

# qm_card_test_properties(var name): in var, the CTest properties of the
# tests of program `name` that opens simulated cards: the label "card", a lock
# of its own and a namespace of named objects of its own, tagged with the
# build folder (see "Test runs" in docs/decisions/build-and-tests.md).
function(qm_card_test_properties var name)
  string(REGEX REPLACE "^qm_" "" short "${name}")
  string(REGEX REPLACE "_tests$" "" short "${short}")
  string(SUBSTRING "${short}" 0 22 short)
  set(${var} LABELS card RESOURCE_LOCK qm_card_${name}
      ENVIRONMENT QM_WIN_NAMESPACE=c_${short}_${QM_TEST_NAMESPACE_TAG} PARENT_SCOPE)
endfunction()

# qm_test(name sources... [CARD] [LIBS libs...]): a GoogleTest program registered with CTest;
# CARD marks a program that opens simulated cards (label "card").
# FIXTURES names CTest fixtures every test of the program requires; with the
# fixture "media" the program also gets QM_MEDIA_DIR, the folder of the media
# files made at test time (tests/platform/dshow/media).
function(qm_test name)
  cmake_parse_arguments(T "CARD" "" "LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(TARGET qm_test_pch)
    target_precompile_headers(${name} REUSE_FROM qm_test_pch)
  endif()
  set(properties TIMEOUT 300)
  if(T_CARD)
    # A program that opens simulated cards: a namespace of named objects and a
    # lock of its own (see "Test runs" in docs/decisions/build-and-tests.md).
    qm_card_test_properties(card_properties ${name})
    list(APPEND properties ${card_properties})
  endif()
  if(T_FIXTURES)
    if("media" IN_LIST T_FIXTURES)
      target_compile_definitions(${name} PRIVATE QM_MEDIA_DIR="${CMAKE_BINARY_DIR}/media")
    endif()
    list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# qm_tsan_suppressions(target file): the race detector reads this
# suppression file in the test program (an ENVIRONMENT property of discovered
# tests can carry only LSAN_OPTIONS).
function(qm_tsan_suppressions target file)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/TsanSuppressions.cpp)
  target_compile_definitions(${target} PRIVATE QM_TSAN_SUPPRESSIONS="${file}")
endfunction()

# qm_lsan_options(target options): the leak checker reads these options in
# the test program (see qm_tsan_suppressions).
function(qm_lsan_options target options)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/LsanOptions.cpp)
  target_compile_definitions(${target} PRIVATE QM_LSAN_OPTIONS="${options}")
endfunction()

# The benchmark programs are never part of the CTest run, so the default
# build leaves them out; `cmake --build build --target qm_benchmarks` builds
# them all (or name one as its target).
add_custom_target(qm_benchmarks)

# qm_bench_program(name): marks the program `name` as a benchmark: built by
# qm_benchmarks, not by the default build.
function(qm_bench_program name)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(qm_benchmarks ${name})
endfunction()

# qm_benchmark(name sources... [LIBS libs...]): a Google Benchmark program
# (qm_bench_program), never part of the CTest run.
function(qm_benchmark name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    message(STATUS "Google Benchmark not found: ${name} is not built")
    return()
  endif()
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  qm_bench_program(${name})
  # The test folders compile for debugging; a benchmark measures optimised code.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O2 -g>)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# qm_platform_in_sdk(name): a platform layer that the card library takes whole
# (for instance a layer that registers itself when the library loads).
function(qm_platform_in_sdk name)
  set_property(GLOBAL APPEND PROPERTY QM_PLATFORM_IN_SDK ${name})
endfunction()

# qm_plugin(name sources... [LIBS libs...]): an in-process server, a shared
# object whose only exports are DllGetClassObject, DllCanUnloadNow,
# DllRegisterServer and DllUnregisterServer (QmPlugin.map). It finds the
# card library beside itself (RUNPATH $ORIGIN) and keeps its own copy of every
# static layer it links.
function(qm_plugin name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_library(${name} SHARED ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  qm_plugin_link_options(${name})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# The export list, RUNPATH and library options of a plug-in (qm_plugin).
function(qm_plugin_link_options name)
  set_target_properties(${name} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/QmPlugin.map)
  target_link_options(${name} PRIVATE
    -Wl,--exclude-libs,ALL
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/QmPlugin.map
    -Wl,--enable-new-dtags)
endfunction()

# qm_dshow_plugin(name sources... [LIBS libs...]): a DirectShow filter plug-in
# (qm_plugin) on the base classes, with the in-process server's objects
# (DllGetClassObject, DllCanUnloadNow); its own sources define g_Templates,
# g_cTemplates, DllRegisterServer and DllUnregisterServer.
function(qm_dshow_plugin name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  qm_plugin(${name} ${P_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:qm_platform_dshow_server>
    LIBS qm_platform_dshow_base qm_platform_com qm_platform_win ${P_LIBS})
endfunction()
