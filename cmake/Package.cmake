# What a workstation gets besides the program: shell completion and the
# documentation; and the Debian package of it all (`make deb`).
#
# The package is made by CPack's DEB generator from this build's own install
# rules, so it holds exactly what `make install` installs, from the binary
# `make test` builds and tests (RelWithDebInfo), with no second description of
# the build to keep in step as a debian/ directory for dpkg-buildpackage would
# be. CPack splits the debug information into karvold-dbgsym and strips the
# binary; dpkg-shlibdeps computes the library dependencies.

# Installing (and so packaging) takes what is built and builds nothing: the
# package test runs cpack beside the other tests, and a rebuild there would
# replace the binaries they are running. `make install` and `make deb` build
# first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Where bash-completion looks for a command's completion when it is first used.
install(FILES ${KARVOLD_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The README and, under docs/ as in the tree, the pages it links to.
file(GLOB doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# Debian's copyright notice and changelog (its version and date from this
# build) sit beside the documentation, as the packaging rules ask.
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KARVOLD_MAINTAINER "karvold developers <dev@karvold.invalid>")
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${KARVOLD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode benchmark of a network file server")
set(CPACK_PACKAGE_DESCRIPTION
    "karvold runs on every workstation taking part, each copy started in the same
shared directory on the server. The timing station times sequential and random
reads and writes of a test file in three block sizes with direct I/O; the load
stations keep the server, the network and the print queue busy meanwhile.
.
Besides the interactive station there is a command line for scripted runs
(karvold test, karvold load), a check of the share before a test (karvold
check) and tables, CSV, JSON and charts of the recorded tests (karvold report).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The report draws its charts with gnuplot; the print load hands its jobs to lp.
# libsmbclient is opened only when an smb:// share is used, so shlibdeps does
# not see it: every other command runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot, libsmbclient")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Directories as the packaging rules want them, whatever this build's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The manual page and the changelog compressed in the staging tree; the
# -dbgsym package put right after it is built.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_dbgsym.cmake)
set(KARVOLD_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/project_config.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(KARVOLD_CHANGELOG \"${KARVOLD_CHANGELOG}\")\n"
                                        "set(KARVOLD_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")\n")
include(CPack)
