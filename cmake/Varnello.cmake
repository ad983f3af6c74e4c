# Build helpers shared by every library of the project.

# ccache serves warm builds when installed, unless a launcher of one's own is given.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Every link item is a target (imported ones for outside libraries, made in Dependencies.cmake):
# a misspelt name, or a target that this set of switches does not create (a test helper in a
# build without tests), fails the configure step instead of the link.
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)

# The linker of every program and library: LLVM's lld where the compiler can use it, which links
# the many test programs in about half the CPU time of GNU ld (it reads the objects' symbols once
# and in parallel); "default" leaves the compiler's own choice.
set(VARNELLO_LINKER lld CACHE STRING "Linker (the compiler's -fuse-ld value), or default")
if(NOT VARNELLO_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${VARNELLO_LINKER}" VARNELLO_LINKER_WORKS_${VARNELLO_LINKER})
  if(VARNELLO_LINKER_WORKS_${VARNELLO_LINKER})
    add_link_options("-fuse-ld=${VARNELLO_LINKER}")
  else()
    message(WARNING "The compiler cannot link with -fuse-ld=${VARNELLO_LINKER}: using its default linker")
  endif()
endif()

add_compile_options(-Wall -Wextra)
# The project's own code builds without warnings; outside headers come in as system includes
# (imported targets), so their warnings stay out of this.
option(VARNELLO_WERROR "Treat warnings in the project's own code as errors" ON)
if(VARNELLO_WERROR)
  add_compile_options(-Werror)
endif()
# How much debug information the configurations that have it (RelWithDebInfo, Debug) emit: full
# (-g, for a debugger) or lines (-g1: functions and line tables, which is all that the sanitizers'
# and a crash's stack traces read; objects about a tenth the size and a quarter less compile time
# in the Eigen-heavy units). CI builds with lines.
set(VARNELLO_DEBUG_INFO full CACHE STRING "Debug information of RelWithDebInfo and Debug: full or lines")
set_property(CACHE VARNELLO_DEBUG_INFO PROPERTY STRINGS full lines)
if(VARNELLO_DEBUG_INFO STREQUAL "lines")
  # After the configuration's -g on the command line, so this level is the one that counts.
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
elseif(NOT VARNELLO_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "VARNELLO_DEBUG_INFO must be full or lines, not ${VARNELLO_DEBUG_INFO}")
endif()
# The optimisation of test programs' own sources in the optimised configurations. The libraries
# they test (and the benchmarks) keep the configuration's level; a test's sources are mostly
# gtest, Eigen and PCL templates, which -Og compiles in about half the time -O2 takes.
set(VARNELLO_TEST_OPTIMIZATION -Og CACHE STRING "Optimisation flag of test sources in RelWithDebInfo and Release")
# Unity builds: the sources of a target are compiled a batch at a time, as one unit, so the headers
# and the template and inline code that they share are parsed, instantiated and optimised once per
# batch instead of once per file (about half of the CPU time of a cold build). A source must then
# compile beside the others of its target: names at file scope (in an anonymous namespace too) are
# distinct within a target. Off, each file is its own unit again (quicker rebuilds of one file).
# Batches of 16 take about 7 % less compile time in the libraries and tests than batches of 8 (5 % of a
# cold plain build); most benchmarks are one source and gain nothing.
# The batch files are written by varnello_unity_batches (below), not by CMake: CMake's include their
# sources by absolute path, so that a clone in another folder compiles other text and the compiler
# cache serves it nothing. UNITY_BUILD (CMAKE_UNITY_BUILD sets it on every target) still says which
# targets are batched; a target or source that sets it off, or SKIP_UNITY_BUILD_INCLUSION, is not.
option(VARNELLO_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(VARNELLO_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")
if(VARNELLO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VARNELLO_UNITY_BATCH_SIZE})
  # Once every folder is read, so that the source properties set after a target's creation count.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL varnello_unity_batches_of_tree)
  # GCC warns when a class uses a type of an anonymous namespace declared in an included file, as
  # every batched source is; within one unit that is exactly what a source file itself may do.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
# No absolute path of the tree in what is compiled (__FILE__ of assertions and gtest's messages, the
# debug information's file names): paths below the tree are written relative to it, so that a clone
# in another folder compiles the same text and the compiler cache (CCACHE_BASEDIR, which makes the
# command lines relative) serves it.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
# Boost 1.74 headers used by property_tree and others warn about their own deprecated parts.
add_compile_definitions(BOOST_BIND_GLOBAL_PLACEHOLDERS BOOST_ALLOW_DEPRECATED_HEADERS)
# ThreadSanitizer runs with the suppressions of cmake/tsan.supp (see the README), which say why
# each report they silence is not a race of ours.
if(VARNELLO_SANITIZE STREQUAL "thread")
  # GCC warns (-Wtsan) at every std::atomic_thread_fence of libstdc++ and Boost.Asio headers, which
  # ThreadSanitizer does not model; the warning says nothing about our code.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
elseif(VARNELLO_SANITIZE STREQUAL "address" OR VARNELLO_SANITIZE STREQUAL "ON")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VARNELLO_SANITIZE)
  message(FATAL_ERROR "VARNELLO_SANITIZE must be OFF, address (ON) or thread, not ${VARNELLO_SANITIZE}")
endif()
if(VARNELLO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VARNELLO_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every library is instrumented for coverage; only the fuzz programs get libFuzzer's main.
  # Undefined behaviour aborts, so that libFuzzer keeps the input instead of printing and going on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VARNELLO_FUZZ OR VARNELLO_SANITIZE)
  # Unoptimised sanitized tests run several times slower; -Og optimises what does not get in a
  # debugger's way, so the reports' stacks stay readable, and compiles the instrumented code about a
  # third quicker than -O1 (GCC; clang takes it for -O1). -O0 is no cheaper: it leaves more code to
  # instrument (the pellin and localization tests' build took 7 % more CPU) and runs the tests
  # about twice as long.
  # GCC's -Wmaybe-uninitialized misreads the sanitizers' instrumented code (in libstdc++'s regex
  # and Boost's optional, for example); the plain build keeps the warning.
  set(VARNELLO_SANITIZE_OPTIMIZATION -Og CACHE STRING "Optimisation flag of the sanitized and fuzz builds (Debug)")
  add_compile_options($<$<CONFIG:Debug>:${VARNELLO_SANITIZE_OPTIMIZATION}> $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endif()
if(VARNELLO_FUZZ OR VARNELLO_SANITIZE STREQUAL "address" OR VARNELLO_SANITIZE STREQUAL "ON")
  # Eigen takes glibc's malloc as 16-byte aligned, except when it sees __SANITIZE_ADDRESS__: then
  # its aligned_allocator over-allocates and keeps the block's start in the 8 bytes before what it
  # hands out. Debian's PCL is built without AddressSanitizer, so a point cloud that PCL's compiled
  # code allocates with plain malloc and our sanitized code frees (or the other way round) has its
  # free read 8 bytes before the block: a heap overflow at the free (reported for DBSCAN's voxel
  # overflow path, where PCL copies the cloud; whether it shows depends on which copy of the
  # inline allocator code the loader binds). Both mallocs do align to 16 bytes, so telling Eigen
  # so gives both sides the same allocator again.
  add_compile_definitions(EIGEN_MALLOC_ALREADY_ALIGNED=1)
endif()

if(VARNELLO_BUILD_TESTS)
  enable_testing()
endif()

# varnello_library(NAME <target> SOURCES <files...>
#                  [PUBLIC_LINKS <targets...>] [PRIVATE_LINKS <targets...>])
# A shared library whose public headers are in <folder>/include.
function(varnello_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  varnello_precompile(${ARG_NAME} library)
endfunction()

# varnello_header_library(NAME <target> [LINKS <targets...>])
# A header-only library whose headers are in <folder>/include.
function(varnello_header_library)
  cmake_parse_arguments(ARG "" "NAME" "LINKS" ${ARGN})
  add_library(${ARG_NAME} INTERFACE)
  target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINKS})
endfunction()

# The longest a test program may run. ThreadSanitizer runs them up to about fifteen times slower
# than the plain build (the stepped tracking-quality scenes took ten minutes on a loaded machine,
# against 35 s sanitized by AddressSanitizer).
if(VARNELLO_SANITIZE STREQUAL "thread")
  set(VARNELLO_TEST_TIMEOUT 1800)
else()
  set(VARNELLO_TEST_TIMEOUT 600)
endif()

# varnello_test(NAME <target> SOURCES <files...> [LINKS <targets...>] [COST <seconds>])
# A GoogleTest program run by ctest; the test runs in the folder of the sources.
# COST: about how many seconds the test runs, in the slower of the plain and sanitized builds, on a
# loaded two-core machine (given for the tests that take more than a few seconds). ctest -j starts
# the costliest tests first while it has no timings of its own (a fresh build folder, as in CI):
# otherwise a long test declared late starts last and runs alone while the other job idles. Once
# ctest has timed a run, it orders by those times.
function(varnello_test)
  if(NOT VARNELLO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;COST" "SOURCES;LINKS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${VARNELLO_TEST_OPTIMIZATION}>)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  varnello_precompile(${ARG_NAME} test)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${VARNELLO_TEST_TIMEOUT})
  if(ARG_COST)
    set_tests_properties(${ARG_NAME} PROPERTIES COST ${ARG_COST})
  endif()
  varnello_tsan_environment(${ARG_NAME})
endfunction()

# The OpenMP runtime of the ThreadSanitizer build's tests. GCC's libgomp is not built with the
# sanitizer and tells it nothing, so the barrier that ends a parallel region is invisible: every
# read of the team inside a region looks unordered with what the calling thread writes after it
# (PCL's normal estimation: the estimator's search tree, freed after the region, was reported once
# per worker). LLVM's runtime implements libgomp's interface, and its tool Archer tells the
# sanitizer about the region's fork, barriers and join: the tests load it in libgomp's place
# (a link named libgomp.so.1 in the build folder, first on LD_LIBRARY_PATH), so races inside
# parallel regions are found too, and no suppression hides them.
if(VARNELLO_SANITIZE STREQUAL "thread")
  file(GLOB varnello_archers /usr/lib/llvm-*/lib/libarcher.so)
  list(SORT varnello_archers COMPARE NATURAL ORDER DESCENDING)
  set(VARNELLO_TSAN_OPENMP_DIR "")
  foreach(archer IN LISTS varnello_archers)
    get_filename_component(folder ${archer} DIRECTORY)
    if(EXISTS ${folder}/libomp.so.5)
      set(VARNELLO_TSAN_OPENMP_DIR ${CMAKE_BINARY_DIR}/tsan-openmp)
      set(VARNELLO_TSAN_ARCHER ${archer})
      file(MAKE_DIRECTORY ${VARNELLO_TSAN_OPENMP_DIR})
      file(CREATE_LINK ${folder}/libomp.so.5 ${VARNELLO_TSAN_OPENMP_DIR}/libgomp.so.1 SYMBOLIC)
      break()
    endif()
  endforeach()
  if(NOT VARNELLO_TSAN_OPENMP_DIR)
    message(WARNING "No LLVM OpenMP runtime with Archer (Debian: libomp-14-dev): the tests run with "
                    "libgomp, and ThreadSanitizer reports the end of every parallel region")
  endif()
endif()

# varnello_tsan_environment(<test>): in the ThreadSanitizer build, the test runs with the
# suppressions of cmake/tsan.supp put before whatever TSAN_OPTIONS the ctest command gives, so that
# the command's own options (halt_on_error=1, say) reach the test and win where both name a flag,
# and with the OpenMP runtime above. The properties are appended once the folder's list file is
# read, so a set_tests_properties of the test's ENVIRONMENT (LSAN_OPTIONS, TZ) or
# ENVIRONMENT_MODIFICATION there does not wipe them, and ctest applies ENVIRONMENT_MODIFICATION
# after ENVIRONMENT. Checked by tsan_options_test.
function(varnello_tsan_environment test)
  if(NOT VARNELLO_SANITIZE STREQUAL "thread")
    return()
  endif()
  set(modifications "TSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp ")
  if(VARNELLO_TSAN_OPENMP_DIR)
    list(APPEND modifications "LD_LIBRARY_PATH=path_list_prepend:${VARNELLO_TSAN_OPENMP_DIR}"
         "OMP_TOOL_LIBRARIES=set:${VARNELLO_TSAN_ARCHER}")
  endif()
  # A deferred call reads its arguments when it runs: the values are written into it now.
  foreach(modification IN LISTS modifications)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL set_property TEST [[${test}]] APPEND PROPERTY
                              ENVIRONMENT_MODIFICATION [[${modification}]])")
  endforeach()
endfunction()

# In the ThreadSanitizer build, whether the command's TSAN_OPTIONS and the suppressions reach every
# test, as ctest applies the tests' environment properties (cmake/testing/tsan_options_check.py).
if(VARNELLO_BUILD_TESTS AND VARNELLO_SANITIZE STREQUAL "thread")
  add_test(NAME tsan_options_test
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/testing/tsan_options_check.py ${CMAKE_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR}/cmake/tsan.supp)
  varnello_tsan_environment(tsan_options_test)
  # And whether a parallel region's end reaches the sanitizer while its races are still reported.
  add_executable(openmp_race_probe ${CMAKE_CURRENT_LIST_DIR}/testing/src/OpenMpRaceProbe.cpp)
  target_link_libraries(openmp_race_probe PRIVATE OpenMP::OpenMP_CXX)
  add_test(NAME tsan_openmp_clean_test COMMAND openmp_race_probe)
  add_test(NAME tsan_openmp_race_test COMMAND openmp_race_probe race)
  set_tests_properties(tsan_openmp_race_test PROPERTIES PASS_REGULAR_EXPRESSION "WARNING: ThreadSanitizer: data race")
  varnello_tsan_environment(tsan_openmp_clean_test)
  varnello_tsan_environment(tsan_openmp_race_test)
endif()

# varnello_benchmark(NAME <target> SOURCES <files...> [LINKS <targets...>])
function(varnello_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  varnello_precompile(${ARG_NAME} benchmark)
endfunction()

# varnello_object_library(NAME <target> SOURCES <files...> [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# One area of a larger shared library (the pipeline library joins its areas); headers in <folder>/include.
function(varnello_object_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${ARG_NAME} OBJECT ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  varnello_precompile(${ARG_NAME} library)
endfunction()

# Header-only support of the test programs (cmake/testing/include/testing): files of the trees found
# at run time (TreePath.h), machine-wide locks of fixed ports (PortLock.h, PortLockEnvironment.h)
# and a loopback address of the process's own (Loopback.h).
add_library(varnello_test_support INTERFACE)
target_include_directories(varnello_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/testing/include)
file(RELATIVE_PATH varnello_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
if(varnello_source_from_build STREQUAL "")
  set(varnello_source_from_build .)
endif()
target_compile_definitions(varnello_test_support INTERFACE VARNELLO_SOURCE_FROM_BUILD="${varnello_source_from_build}")

# varnello_tree_paths(<target> <NAME> <path> [<NAME> <path>...])
# Defines each NAME for the target's sources as the path (a file or folder of the source tree, or a
# generator expression for a file of the build tree, such as $<TARGET_FILE:...>) relative to the
# tree's root; the sources read it through varnello::test_support::treePath(NAME), which makes it
# absolute at run time. A path outside the tree (an installed program) stays absolute. So no
# absolute path of the tree is compiled, and a clone in another folder is served by the compiler cache.
function(varnello_tree_paths target)
  target_link_libraries(${target} PRIVATE varnello_test_support)
  set(arguments ${ARGN})
  while(arguments)
    list(POP_FRONT arguments name path)
    if(path MATCHES "^\\$<")
      set(path "$<PATH:RELATIVE_PATH,${path},${CMAKE_SOURCE_DIR}>")
    else()
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
      endif()
    endif()
    target_compile_definitions(${target} PRIVATE "${name}=\"${path}\"")
  endwhile()
endfunction()

# The replay main of fuzz targets outside the fuzz build: runs the entry point over each seed.
# fuzz/FuzzSupport.h (text of the input, checks) is shared by every target.
set(VARNELLO_FUZZ_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/fuzz/include)
if(NOT VARNELLO_FUZZ)
  add_library(varnello_fuzz_replay STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/fuzz/FuzzReplayMain.cpp)
endif()

# varnello_fuzz_target(NAME <target> SOURCES <files...> [LINKS <targets...>] [INCLUDES <folders...>]
#                      CORPUS <folder>)
# A fuzz target: sources that define LLVMFuzzerTestOneInput; INCLUDES are private include folders
# (given here because the target does not exist in a build without tests or fuzzing). With VARNELLO_FUZZ (clang) it is a
# libFuzzer program; in every other build the same sources are linked with the replay main and
# ctest runs each file of the seed corpus (a folder beside the sources) once.
function(varnello_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LINKS;INCLUDES" ${ARGN})
  if(NOT ARG_CORPUS OR NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
    message(FATAL_ERROR "Fuzz target ${ARG_NAME} needs its CORPUS folder of seeds")
  endif()
  # Outside the fuzz build the program only exists to replay its corpus as a test.
  if(NOT VARNELLO_FUZZ AND NOT VARNELLO_BUILD_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${VARNELLO_FUZZ_SUPPORT_DIR} ${ARG_INCLUDES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} Threads::Threads)
  if(VARNELLO_FUZZ)
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    # A replay runs each seed once, as a test does: its own sources (the entry point and what it
    # instantiates) build at the tests' level; the libraries it calls keep the configuration's.
    target_compile_options(${ARG_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${VARNELLO_TEST_OPTIMIZATION}>)
    target_link_libraries(${ARG_NAME} PRIVATE varnello_fuzz_replay)
    varnello_precompile(${ARG_NAME} fuzz)
    if(VARNELLO_BUILD_TESTS)
      add_test(NAME ${ARG_NAME}_corpus COMMAND ${ARG_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
      set_tests_properties(${ARG_NAME}_corpus PROPERTIES TIMEOUT ${VARNELLO_TEST_TIMEOUT})
      varnello_tsan_environment(${ARG_NAME}_corpus)
    endif()
  endif()
endfunction()

# varnello_unity_batches(<target>): replaces the C++ sources of a target that may be batched by
# batch files of VARNELLO_UNITY_BATCH_SIZE sources each, in the order listed, as CMake's own unity
# build does (sources with their own compile options, definitions or include folders, or with
# SKIP_UNITY_BUILD_INCLUSION, compile alone). Each batch includes its sources by a path relative to
# its own folder (inside the build folder), so the text is the same in every clone whose build
# folder has the same place in the tree. A target of one batchable source keeps it as it is.
function(varnello_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batchable "")
  set(kept "")
  set(generated_sources "")
  foreach(source IN LISTS sources)
    set(path ${source})
    if(NOT source MATCHES "^\\$<" AND NOT IS_ABSOLUTE ${source})
      set(path ${source_dir}/${source})
    endif()
    set(alone TRUE)
    if(path MATCHES "\\.(cpp|cc|cxx)$")
      set(alone FALSE)
      foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                       COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(alone TRUE)
        endif()
      endforeach()
    endif()
    if(alone)
      list(APPEND kept ${source})
    else()
      list(APPEND batchable ${path})
      get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
      if(generated)
        list(APPEND generated_sources ${path})
      endif()
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  # A target's own batch size (0: one batch of all) before the tree's.
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  if(size STREQUAL "0")
    set(size ${count})
  elseif(NOT size)
    set(size ${VARNELLO_UNITY_BATCH_SIZE})
  endif()
  set(folder ${binary_dir}/Unity/${target})
  math(EXPR last "${count} - 1")
  foreach(first RANGE 0 ${last} ${size})
    list(SUBLIST batchable ${first} ${size} members)
    set(text "/* generated: unity batch */\n")
    foreach(path IN LISTS members)
      file(RELATIVE_PATH relative ${folder} ${path})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    math(EXPR batch "${first} / ${size}")
    file(GENERATE OUTPUT ${folder}/unity_${batch}_cxx.cxx CONTENT "${text}")
    list(APPEND kept ${folder}/unity_${batch}_cxx.cxx)
  endforeach()
  # Generated sources stay listed, compiled only through their batch: so the target's objects still
  # wait for the commands that make them (and the headers those commands make beside them).
  if(generated_sources)
    set_source_files_properties(${generated_sources} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND kept ${generated_sources})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# varnello_targets_of_tree(<out>): every target the tree's folders declare, folder by folder.
function(varnello_targets_of_tree out)
  set(all "")
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Batches every target of the tree that is to be batched (UNITY_BUILD on).
function(varnello_unity_batches_of_tree)
  varnello_targets_of_tree(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      varnello_unity_batches(${target})
    endif()
  endforeach()
endfunction()
