# `cmake --install` puts PlokApi where other projects find it: the libraries, the public headers
# under include/plok (so that "api_client/..." and "async/..." stay the include paths), a CMake
# package (find_package(PlokApi) gives PlokApi::PlokApi) and a pkg-config file (plokapi).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PLOKAPI_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/plok)
set(PLOKAPI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PlokApi)

set_target_properties(plok_async PROPERTIES EXPORT_NAME async)
install(TARGETS PlokApi plok_async EXPORT PlokApiTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${PLOKAPI_INCLUDE_DIR})

# Public headers only: detail/ is the implementation's, samples/ a program of its own.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/api_client/ DESTINATION ${PLOKAPI_INCLUDE_DIR}/api_client
    FILES_MATCHING PATTERN "*.h"
    PATTERN "detail" EXCLUDE
    PATTERN "samples" EXCLUDE
    PATTERN "cmake" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/async/ DESTINATION ${PLOKAPI_INCLUDE_DIR}/async
    FILES_MATCHING PATTERN "*.h")

install(EXPORT PlokApiTargets NAMESPACE PlokApi:: DESTINATION ${PLOKAPI_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cmake/PlokApiConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/PlokApiConfig.cmake
    INSTALL_DESTINATION ${PLOKAPI_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PlokApiConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PlokApiConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/PlokApiConfigVersion.cmake
    DESTINATION ${PLOKAPI_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so the install prefix may be chosen
# at install time (cmake --install --prefix).
file(RELATIVE_PATH PLOKAPI_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PLOKAPI_PC_TO_PREFIX "${PLOKAPI_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cmake/plokapi.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/plokapi.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plokapi.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
