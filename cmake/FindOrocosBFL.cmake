# Finds orocos-bfl, which ships no CMake package and a broken pkg-config file.
# Defines the imported target varnello::orocos_bfl.
find_path(OROCOS_BFL_INCLUDE_DIR NAMES pdf/gaussian.h filter/extendedkalmanfilter.h PATH_SUFFIXES bfl)
find_library(OROCOS_BFL_LIBRARY NAMES orocos-bfl)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OrocosBFL REQUIRED_VARS OROCOS_BFL_LIBRARY OROCOS_BFL_INCLUDE_DIR)
if(OrocosBFL_FOUND AND NOT TARGET varnello::orocos_bfl)
  add_library(varnello::orocos_bfl UNKNOWN IMPORTED GLOBAL)
  set_target_properties(varnello::orocos_bfl PROPERTIES
    IMPORTED_LOCATION ${OROCOS_BFL_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OROCOS_BFL_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
