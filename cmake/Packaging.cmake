# One package a build: the Windows build makes a .zip, a static Linux build
# a .tar.gz that runs anywhere, any other Linux build a .deb, and a build
# for another system a .tar.gz.
# `cmake --build BUILD --target package` makes it.
set(CPACK_PACKAGE_NAME renumber)
set(CPACK_PACKAGE_VENDOR "The renumber developers")
# Whoever builds a package for others names themselves here.
set(RENUMBER_PACKAGER "renumber packager <packager@example.org>" CACHE STRING
    "The packager, as Debian's Maintainer field has it: Name <address>")
set(CPACK_PACKAGE_CONTACT "${RENUMBER_PACKAGER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "renumber reads the last test index N on standard input and renames, in the\n"
    "current directory, sample.in and sample.out to .1.in and .1.out, and the\n"
    "test pairs test00 through testN to .2.in, .2.out and on, in order. It never\n"
    "replaces an existing file, and reports each rename that fails.")
set(CPACK_STRIP_FILES ON)

string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "renumber-${PROJECT_VERSION}-windows-x86_64")
elseif(RENUMBER_STATIC OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "renumber-${PROJECT_VERSION}-${system}")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # Debian wants its own changelog and a copyright file in the package's
  # documents, the changelog compressed. A system without gzip (found with
  # the man page) still configures, and its package has it uncompressed.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
  file(WRITE ${changelog}
       "renumber (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
  if(GZIP)
    execute_process(COMMAND ${GZIP} -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)
    set(changelog ${changelog}.gz)
  endif()
  install(FILES ${changelog} docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
