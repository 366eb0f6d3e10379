# Installation (the Debian packages are built from debian/: make deb).
#
#   cmake --install build --prefix P   puts the program, libglyphmill (static and
#       shared), its public headers, a CMake package, a pkg-config file, the man
#       page, the desktop entry with its icon and the window's module under P.
#
# The CMake package and the pkg-config file locate the prefix from where they are
# installed, so an installed tree can be moved (and the package built for /usr from
# a build configured for /usr/local).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GLYPHMILL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/glyphmill)

install(TARGETS glyphmill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET glyphmill_window)
    install(TARGETS glyphmill_window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/glyphmill)
endif()
install(TARGETS glyphmill_shared EXPORT glyphmill-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS glyphmill_core EXPORT glyphmill-static-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${GLYPHMILL_PUBLIC_INCLUDE_DIR}/glyphmill DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/glyphmill/convert.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/glyphmill)

install(EXPORT glyphmill-targets NAMESPACE glyphmill:: DESTINATION ${GLYPHMILL_CMAKE_DIR})
install(EXPORT glyphmill-static-targets NAMESPACE glyphmill:: DESTINATION ${GLYPHMILL_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/glyphmill-config.cmake.in
    ${CMAKE_BINARY_DIR}/glyphmill-config.cmake INSTALL_DESTINATION ${GLYPHMILL_CMAKE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/glyphmill-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/glyphmill-config.cmake ${CMAKE_BINARY_DIR}/glyphmill-config-version.cmake
    DESTINATION ${GLYPHMILL_CMAKE_DIR})

# pkg-config: the prefix relative to the .pc file's own directory.
# Any absolute stand-in prefix gives the same relative path.
file(RELATIVE_PATH GLYPHMILL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/glyphmill.pc.in ${CMAKE_BINARY_DIR}/glyphmill.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/glyphmill.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/man/glyphmill.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/glyphmill.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/glyphmill.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/glyphmill-48.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME glyphmill.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt ${CMAKE_SOURCE_DIR}/examples/convert.cpp
    ${CMAKE_SOURCE_DIR}/examples/facade.cpp
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
