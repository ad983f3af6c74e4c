# Precompiled headers of the heavy outside headers (the standard library, GoogleTest, Google
# Benchmark, Eigen, Boost's property tree, protobuf), shared by every target of one kind: the
# header text is parsed once per build into a host target's precompiled header, and each test
# program, benchmark, fuzz replay and library of the tree reuses its kind's host (REUSE_FROM)
# instead of parsing the same text again in each of its units. The project's own headers stay
# out: they change, and a host would rebuild every user.
#
# GCC uses a precompiled header only where the unit's compiler flags and the macros the header text
# tests match those it was made with (-fPIC against -fPIE, -fopenmp's _OPENMP, -pthread's
# _REENTRANT, PCL's Boost link macros...): a host is made per kind of target (flags), with Eigen
# or without, so that each user matches its host. Where a unit does not match after all (a
# target's own macro that an outside header tests), GCC warns (-Winvalid-pch, not an error here)
# and parses the headers as text: the same code, only slower. Targets with compile options of
# their own or that link PCL or OpenMP, and sources with compile definitions or options of their
# own (PCL_NO_PRECOMPILE, say), compile without.
#
# ccache serves units that use a precompiled header when its sloppiness allows the header's
# __DATE__/__TIME__ and the macros defined before it (pch_defines,time_macros): the launcher sets it
# for the tree's own compiles only, never in the user's ccache configuration; -fpch-preprocess
# lets ccache's preprocessor mode hash the header's name instead of failing on it.
option(VARNELLO_PCH "Precompile the heavy outside headers once per kind of target (GCC)" ON)
if(VARNELLO_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Clang's precompiled headers need other ccache settings (-fno-pch-timestamp): the fuzz build
  # (clang) compiles without.
  set(VARNELLO_PCH OFF)
endif()

# The headers of every host: the standard library, Boost's property tree (half of all units read
# it, through the settings) and protobuf's messages (a fifth). Loading a header costs a unit that
# reads none of them about 0.1-0.2 s; parsing them costs one that reads them all about 3 s. Asio
# stays out: its headers test the Boost libraries' link macros, which differ between targets.
set(VARNELLO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque>
  <functional> <iomanip> <iostream> <limits> <list> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <thread> <tuple> <unordered_map> <unordered_set> <utility>
  <vector> <boost/optional.hpp> <boost/property_tree/ptree.hpp> <google/protobuf/message.h>)
# A host of a kind with Eigen takes the Eigen headers as well.
set(VARNELLO_PCH_EIGEN <Eigen/Core> <Eigen/Geometry>)
set(VARNELLO_PCH_KIND_test <gtest/gtest.h>)
set(VARNELLO_PCH_KIND_benchmark <benchmark/benchmark.h>)
set(VARNELLO_PCH_KIND_fuzz "")
set(VARNELLO_PCH_KIND_library "")

# -pthread defines _REENTRANT, which glibc's headers test: the units of the targets that link gRPC
# have it, the others not, and a precompiled header matches only one of the two. Every unit now
# compiles with it (in C++ glibc already selects what it stands for, through _GNU_SOURCE).
if(VARNELLO_PCH)
  add_compile_options(-pthread)
endif()

if(VARNELLO_PCH AND CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
  find_program(VARNELLO_ENV_PROGRAM env REQUIRED)
  set(CMAKE_C_COMPILER_LAUNCHER ${VARNELLO_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# varnello_precompile(<target> <kind>): marks a target of the tree (kind: test, benchmark, fuzz or
# library) to reuse its kind's precompiled headers; the host is chosen once the tree is read.
function(varnello_precompile target kind)
  if(VARNELLO_PCH)
    set_property(TARGET ${target} PROPERTY VARNELLO_PCH_KIND ${kind})
  endif()
endfunction()

# Whether <target> links <wanted> (a target name), directly or through the interfaces of what it
# links: so whether the outside library's flags and include folders reach the target's compiles.
function(varnello_pch_links target wanted out)
  set(pending ${target})
  set(seen "")
  set(found FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    set(links "")
    if(current STREQUAL target)
      get_target_property(own ${current} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      # $<LINK_ONLY:x> carries no compile flags; other generator expressions are not followed.
      if(NOT link MATCHES "^\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The host of one kind and set of outside libraries: an object library of one empty source, whose
# flags are those of its users (the kind's options and position independence, the libraries' usage
# requirements), made on first use.
function(varnello_pch_host kind libraries out)
  string(JOIN "_" name varnello_pch_${kind} ${libraries})
  string(REPLACE "::" "_" name ${name})
  if(NOT TARGET ${name})
    set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
    file(GENERATE OUTPUT ${source} CONTENT "/* generated: host of precompiled headers */\n")
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    set(headers ${VARNELLO_PCH_STD} ${VARNELLO_PCH_KIND_${kind}})
    if(kind STREQUAL "library")
      set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      # The programs' -fPIE, which a precompiled header must match (a library's -fPIC does not).
      set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${name} PRIVATE -fPIE)
    endif()
    if(kind STREQUAL "test")
      target_link_libraries(${name} PRIVATE GTest::gtest)
    elseif(kind STREQUAL "benchmark")
      target_link_libraries(${name} PRIVATE benchmark::benchmark)
    endif()
    if(kind STREQUAL "test" OR kind STREQUAL "fuzz")
      target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${VARNELLO_TEST_OPTIMIZATION}>)
    endif()
    foreach(library IN LISTS libraries)
      target_link_libraries(${name} PRIVATE ${library})
      if(library STREQUAL "Eigen3::Eigen")
        list(APPEND headers ${VARNELLO_PCH_EIGEN})
      endif()
    endforeach()
    target_compile_options(${name} PRIVATE -fpch-preprocess)
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# varnello_precompile_target(<target>): a marked target reuses the host of its kind, with Eigen
# where it links Eigen.
function(varnello_precompile_target target)
  get_target_property(kind ${target} VARNELLO_PCH_KIND)
  if(NOT kind)
    return()
  endif()
  # A target with compile options of its own (-ffp-contract=off, say) compiles without: its flags
  # are not its kind's, and what it chose for its code stays exactly what it gets. (A target starts
  # with its folder's options: those are every target's.)
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_property(common DIRECTORY ${source_dir} PROPERTY COMPILE_OPTIONS)
  if(options)
    list(REMOVE_ITEM options ${common} "$<$<CONFIG:RelWithDebInfo,Release>:${VARNELLO_TEST_OPTIMIZATION}>")
  endif()
  if(options)
    return()
  endif()
  # A target that links PCL (its Boost link macros, which the property tree's serialization headers
  # test, and Qt's -fPIC for programs) or OpenMP (_OPENMP) would need a host of its own, made for
  # one or two units each: it costs more than it saves (12-17 s a host in the sanitized build).
  foreach(library pcl_common OpenMP::OpenMP_CXX)
    varnello_pch_links(${target} ${library} links)
    if(links)
      return()
    endif()
  endforeach()
  varnello_pch_links(${target} Eigen3::Eigen links)
  set(libraries "")
  if(links)
    set(libraries Eigen3::Eigen)
  endif()
  varnello_pch_host(${kind} "${libraries}" host)
  target_precompile_headers(${target} REUSE_FROM ${host})
  target_compile_options(${target} PRIVATE -fpch-preprocess -Wno-error=invalid-pch)
  # A source with flags of its own would not match the host's header.
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    elseif(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Gives every marked target of the tree its host (called once the tree is read, so that every link
# is known).
function(varnello_precompile_tree)
  if(NOT VARNELLO_PCH)
    return()
  endif()
  varnello_targets_of_tree(targets)
  foreach(target IN LISTS targets)
    varnello_precompile_target(${target})
  endforeach()
endfunction()
