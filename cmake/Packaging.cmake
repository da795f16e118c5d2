# One package a build: the Windows build makes a .zip, a static Linux build
# a .tar.gz that runs anywhere (and with RENUMBER_STATIC_DEB a .deb of the
# same binary too), any other Linux build a .deb, and a build for another
# system a .tar.gz. `cmake --build BUILD --target package` makes them.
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

option(RENUMBER_STATIC_DEB "Package a static Linux build as a .deb too" OFF)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "renumber-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
elseif(RENUMBER_STATIC OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "renumber-${PROJECT_VERSION}-${system}")
  if(RENUMBER_STATIC_DEB AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND CPACK_GENERATOR DEB)
  endif()
else()
  set(CPACK_GENERATOR DEB)
endif()

# An archive carries the licence, a README and the notices of what is
# linked into its build statically; a plain install leaves them out, and the
# .deb has Debian's copyright file instead.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  set(notices)
  if(WIN32)
    set(notices docs/notices/mingw-w64.txt)
  elseif(ZIG_TARGET MATCHES "-musl")
    set(notices docs/notices/musl.txt)
  elseif(RENUMBER_STATIC)
    set(notices docs/notices/glibc.txt docs/notices/LGPL-2.1.txt)
  endif()
  install(FILES LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES docs/archive-readme.txt DESTINATION . RENAME README.txt COMPONENT archive
          EXCLUDE_FROM_ALL)
  if(notices)
    install(FILES ${notices} DESTINATION NOTICES COMPONENT archive EXCLUDE_FROM_ALL)
  endif()
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackPerPackage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Checksums.cmake)
if(DEB IN_LIST CPACK_GENERATOR)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # A static binary needs no library.
  if(NOT RENUMBER_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # Left to itself, CPack asks dpkg, which names the host's processor, not
  # the one a cross build is for.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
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
  # They belong in the .deb alone: a plain install leaves them out.
  install(FILES ${changelog} docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  # Static on purpose: the package is for systems with no other build.
  if(RENUMBER_STATIC)
    set(overrides ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides)
    file(WRITE ${overrides} "renumber: statically-linked-binary [usr/bin/renumber]\n")
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME renumber COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()

include(CPack)
