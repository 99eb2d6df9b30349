# The Debian package: `make deb` (cpack -G DEB in a release build) makes
# korvo_<version>_<arch>.deb with the binary in /usr/bin, the compressed manual page, and the
# README (and the licence, once the tree has one) under /usr/share/doc/korvo. Depends comes
# from dpkg-shlibdeps over the libraries the binary links.

# Debian keeps manual pages compressed; -n leaves the name and time out, so the bytes
# depend on the page alone.
set(KORVO_MAN_GZ ${CMAKE_BINARY_DIR}/korvo.1.gz)
add_custom_command(OUTPUT ${KORVO_MAN_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/man/korvo.1 > ${KORVO_MAN_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/man/korvo.1 VERBATIM)
add_custom_target(korvo-man ALL DEPENDS ${KORVO_MAN_GZ})

install(TARGETS korvo RUNTIME DESTINATION bin)
install(FILES ${KORVO_MAN_GZ} DESTINATION share/man/man1)
install(FILES README.md DESTINATION share/doc/korvo)
foreach(licence LICENSE LICENSE.md COPYING)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${licence})
    install(FILES ${CMAKE_SOURCE_DIR}/${licence} DESTINATION share/doc/korvo RENAME copyright)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "korvo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal monitor for AI coding agents")
set(CPACK_PACKAGE_DESCRIPTION
    "korvo watches the AI coding agents running on a Linux workstation the way top watches\n"
    "processes: CPU, memory, I/O, open files and connections from /proc, and model, tokens,\n"
    "task, status and cost from their session transcripts, in a full-screen view or as\n"
    "text and JSON for scripts.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
