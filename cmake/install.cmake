# Installation and the Debian package.
#
#   cmake --install build --prefix P   puts the program, libglyphmill (static and
#       shared), its public headers, a CMake package, a pkg-config file, the man
#       page and the desktop entry with its icon under P;
#   cd build && cpack -G DEB           makes glyphmill_VERSION_ARCH.deb for /usr,
#       its dependencies computed by dpkg-shlibdeps from what the files link.
#
# The CMake package and the pkg-config file locate the prefix from where they are
# installed, so an installed tree can be moved (and the package built for /usr from
# a build configured for /usr/local).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GLYPHMILL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/glyphmill)

install(TARGETS glyphmill RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS glyphmill_shared EXPORT glyphmill-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS glyphmill_core EXPORT glyphmill-static-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${GLYPHMILL_PUBLIC_INCLUDE_DIR}/glyphmill DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# ---- the Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glyphmill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "glyphmill maintainers <maintainers@glyphmill.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Windows metafiles into text, tables, documents and pictures")
# The package's long description, in lines of Debian's width; CPack puts the summary
# before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "glyphmill converts one Windows metafile (an enhanced metafile .emf, or a
placeable .wmf) into plain text, CSV, HTML, XML, Excel .xls and .xlsx, Lotus
.wk1, Quattro Pro .wq1, RTF, PDF, TIFF, BMP, PNG, SVG, EMF or WMF. It is a
command-line tool, a small desktop window and a C++ library (libglyphmill,
with its headers, a CMake package and a pkg-config file).")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glyphmill.example.org/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The dependencies are what dpkg-shlibdeps finds the files linked against; the
# shared library gets a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
set(CPACK_STRIP_COMMAND ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb_staging.cmake)
include(CPack)
