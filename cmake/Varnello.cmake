# Build helpers shared by every library of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra)
# Boost 1.74 headers used by property_tree and others warn about their own deprecated parts.
add_compile_definitions(BOOST_BIND_GLOBAL_PLACEHOLDERS BOOST_ALLOW_DEPRECATED_HEADERS)
if(VARNELLO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VARNELLO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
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
