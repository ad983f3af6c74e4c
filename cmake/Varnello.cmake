# Build helpers shared by every library of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
# Boost 1.74 headers used by property_tree and others warn about their own deprecated parts.
add_compile_definitions(BOOST_BIND_GLOBAL_PLACEHOLDERS BOOST_ALLOW_DEPRECATED_HEADERS)
if(VARNELLO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VARNELLO_SANITIZE STREQUAL "address" OR VARNELLO_SANITIZE STREQUAL "ON")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Under AddressSanitizer Eigen would switch to its own aligned allocator, which the prebuilt PCL
  # and BFL libraries do not use: their frees of our Eigen buffers would be reported as bad.
  add_compile_definitions(EIGEN_MALLOC_ALREADY_ALIGNED=1)
elseif(VARNELLO_SANITIZE)
  message(FATAL_ERROR "VARNELLO_SANITIZE must be OFF, address (ON) or thread, not ${VARNELLO_SANITIZE}")
endif()
if(VARNELLO_FUZZ)
  # Every library is instrumented for coverage; only the fuzz programs get libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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
endfunction()

# varnello_header_library(NAME <target> [LINKS <targets...>])
# A header-only library whose headers are in <folder>/include.
function(varnello_header_library)
  cmake_parse_arguments(ARG "" "NAME" "LINKS" ${ARGN})
  add_library(${ARG_NAME} INTERFACE)
  target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINKS})
endfunction()

# varnello_test(NAME <target> SOURCES <files...> [LINKS <targets...>])
# A GoogleTest program run by ctest; the test runs in the folder of the sources.
function(varnello_test)
  if(NOT VARNELLO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 600)
endfunction()

# varnello_benchmark(NAME <target> SOURCES <files...> [LINKS <targets...>])
function(varnello_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# varnello_object_library(NAME <target> SOURCES <files...> [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# One area of a larger shared library (the pipeline library joins its areas); headers in <folder>/include.
function(varnello_object_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${ARG_NAME} OBJECT ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# The replay main of fuzz targets outside the fuzz build: runs the entry point over each seed.
if(NOT VARNELLO_FUZZ)
  add_library(varnello_fuzz_replay STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/fuzz/FuzzReplayMain.cpp)
endif()

# varnello_fuzz_target(NAME <target> SOURCES <files...> [LINKS <targets...>] CORPUS <folder>)
# A fuzz target: sources that define LLVMFuzzerTestOneInput. With VARNELLO_FUZZ (clang) it is a
# libFuzzer program; in every other build the same sources are linked with the replay main and
# ctest runs each file of the seed corpus (a folder beside the sources) once.
function(varnello_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "Fuzz target ${ARG_NAME} needs a CORPUS folder")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINKS} Threads::Threads)
  if(VARNELLO_FUZZ)
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${ARG_NAME} PRIVATE varnello_fuzz_replay)
    if(VARNELLO_BUILD_TESTS)
      add_test(NAME ${ARG_NAME}_corpus COMMAND ${ARG_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
      set_tests_properties(${ARG_NAME}_corpus PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()
