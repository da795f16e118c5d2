# One package a build: the Windows build makes a .zip, a static Linux build
# a .tar.gz that runs anywhere (and with RENUMBER_STATIC_DEB a .deb of the
# same binary too), any other Linux build a .deb, and a build for another
# system a .tar.gz. `cmake --build BUILD --target package` makes them. The
# archives are made by cmake/Archive.cmake, through CPack's External
# generator, with GNU tar and zip.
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
    "replaces an existing file (see its manual for the one exception, on FAT\n"
    "through FUSE), and reports each rename that fails.")
set(CPACK_STRIP_FILES ON)

option(RENUMBER_STATIC_DEB "Package a static Linux build as a .deb too" OFF)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
if(WIN32)
  set(CPACK_GENERATOR External)
  set(CPACK_RENUMBER_ARCHIVE zip)
  set(CPACK_PACKAGE_FILE_NAME "renumber-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
elseif(RENUMBER_STATIC OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR External)
  set(CPACK_RENUMBER_ARCHIVE tar.gz)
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

if(CPACK_GENERATOR MATCHES "External")
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/Archive.cmake)
  # Looked for here, asked for by cmake/Archive.cmake when a package is made:
  # a build that makes none needs neither.
  if(CPACK_RENUMBER_ARCHIVE STREQUAL "zip")
    find_program(ZIP zip)
    set(CPACK_RENUMBER_ARCHIVER ${ZIP})
  else()
    find_program(GNU_TAR NAMES gtar tar)
    set(CPACK_RENUMBER_ARCHIVER ${GNU_TAR})
  endif()
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackPerPackage.cmake)

# `--target package_source`: a .tar.gz of the source. From a git checkout it
# is the commit alone (cmake/CPackPerPackage.cmake); elsewhere the source
# folder less its builds. Either way it carries the
# date its packages are made with, in SOURCE_DATE_EPOCH, which
# cmake/SourceDate.cmake reads where there is no git to ask.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "renumber-${PROJECT_VERSION}")
set(CPACK_RENUMBER_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_RENUMBER_GIT "${GIT_EXECUTABLE}")
set(CPACK_RENUMBER_FROM_GIT OFF)
if(source_date_from STREQUAL "the commit's time")
  set(CPACK_RENUMBER_FROM_GIT ON)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Checksums.cmake)
if(DEB IN_LIST CPACK_GENERATOR)
  # Makes the .deb again, its size from its files' bytes (cmake/DebSize.cmake,
  # which asks for it when a package is made).
  find_program(DPKG_DEB dpkg-deb)
  set(CPACK_RENUMBER_DPKG_DEB ${DPKG_DEB})
  list(PREPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebSize.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # A static binary needs no library.
  if(NOT RENUMBER_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # Left to itself, CPack asks dpkg, which names the host's processor, not
  # the one a cross build is for: Debian's name for the target's, or none.
  set(debian_architectures x86_64=amd64 amd64=amd64 aarch64=arm64 arm64=arm64
      armv7l=armhf armv7-a=armhf armhf=armhf i686=i386 i386=i386 riscv64=riscv64
      ppc64le=ppc64el s390x=s390x mips64el=mips64el loongarch64=loong64)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "")
  foreach(pair IN LISTS debian_architectures)
    if(pair MATCHES "^${processor}=(.*)$")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "")
    message(FATAL_ERROR "no Debian architecture is known for the processor "
                        "'${CMAKE_SYSTEM_PROCESSOR}' (cmake/Packaging.cmake lists those "
                        "known): a .deb cannot be labelled for it")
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
