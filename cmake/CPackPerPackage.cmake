# Read by CPack as it makes each package of a build. Its times are those of
# the configure (cmake/SourceDate.cmake), unless the caller sets others.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_RENUMBER_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_RENUMBER_SOURCE_DATE_EPOCH})
endif()
# The .deb installs under /usr and carries Debian's own files (the
# component "debian", which a plain install leaves out); an archive unpacks
# into a folder of its own, with the licence, README and notices (the
# component "archive") instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(extra debian)
else()
  set(extra archive)
endif()
string(REGEX REPLACE "^([^;]*);([^;]*);ALL;([^;]*)$" "\\1;\\2;Unspecified;\\3;\\1;\\2;${extra};\\3"
                     CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_INSTALL_CMAKE_PROJECTS}")
