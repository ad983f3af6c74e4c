# Every outside dependency of the tree is found here, once, before any folder is added; folders
# only name the targets. Imported targets are global so that every folder sees them.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS log log_setup filesystem thread program_options)
# The HTTP client's TLS stream, MD5 and Base64.
find_package(OpenSSL 3.0 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(TBB REQUIRED)
find_package(OpenMP REQUIRED)
find_package(OrocosBFL REQUIRED)
# The flatbuffers messages of the clients' streams: the shared library (the other target is an
# archive) and flatc, which compiles the schema at build time.
find_package(FlatBuffers 2.0.8 REQUIRED CONFIG)
# Recording files and their index files; gzip streams through protobuf's zlib adaptors.
find_package(Protobuf 3.21 REQUIRED)
# The server's gRPC service (grpc++ and the protoc plug-in that makes its stubs).
find_package(gRPC CONFIG REQUIRED)
# The recording reader finds gzip member starts with zlib itself.
find_package(ZLIB REQUIRED)
# GeographicLib's own find module sets variables only (GeographicLib_INCLUDE_DIRS, _LIBRARIES).
list(APPEND CMAKE_MODULE_PATH /usr/share/cmake/geographiclib)
find_package(GeographicLib REQUIRED)

# Only the components the tree uses: the full PCL_LIBRARIES list would drag VTK in.
find_package(PCL 1.13 REQUIRED COMPONENTS common search kdtree segmentation filters ml features registration)

# The dynamic loader (a part of libc in newer glibc, then nothing is linked), as a target: the
# tree links targets only.
add_library(varnello::dl INTERFACE IMPORTED GLOBAL)
target_link_libraries(varnello::dl INTERFACE ${CMAKE_DL_LIBS})

# http-parser ships neither a pkg-config nor a CMake file.
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
add_library(varnello::http_parser UNKNOWN IMPORTED GLOBAL)
set_target_properties(varnello::http_parser PROPERTIES
  IMPORTED_LOCATION ${HTTP_PARSER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${HTTP_PARSER_INCLUDE_DIR})

find_package(PkgConfig REQUIRED)
# FLANN's headers (behind PCL's k-d trees, compiled for the system's own point types) call LZ4 for
# their index files; PCL's FLANN target does not carry it.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)

# net-snmp through its pkg-config file (net-snmp-config's flags would bring -Ulinux, Perl and -O2).
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET GLOBAL netsnmp)

# The ONVIF camera driver's SOAP client: gSOAP's runtime (with OpenSSL, IPv6, gzip and DOM, its
# pkg-config flags) and the two generators that make the client from the driver's own schema.
if(VARNELLO_ONVIF)
  pkg_check_modules(GSOAPSSL REQUIRED IMPORTED_TARGET GLOBAL gsoapssl++)
  find_program(GSOAP_WSDL2H wsdl2h REQUIRED)
  find_program(GSOAP_SOAPCPP2 soapcpp2 REQUIRED)
  find_path(GSOAP_SHARE_DIR plugin/wsseapi.c PATHS /usr/share/gsoap REQUIRED)
endif()
# minizip (zlib's contrib zip writer) for the archives of the file downloads: zip64 entries, as
# recordings pass 4 GiB.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET GLOBAL minizip)
# libdeflate inflates a recording's gzip members whole, several times faster than zlib's stream.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)

if(VARNELLO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VARNELLO_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # Reference line of the association benchmarks: dlib's assignment solver.
  find_package(dlib REQUIRED CONFIG)
endif()
# The association's radius searches (header only); also a reference line of its benchmarks.
find_package(nanoflann REQUIRED CONFIG)
# The JSON reader behind the XML publishers' tagged XML (jsonxx).
find_package(nlohmann_json 3.11 REQUIRED)
