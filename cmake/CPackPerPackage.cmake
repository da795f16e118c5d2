# Read by CPack as it makes each package of a build. The .deb installs under
# /usr and carries Debian's own files (the component "debian", which a plain
# install leaves out); a tarball made beside it unpacks into a folder of its
# own, without them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  string(REGEX REPLACE "^([^;]*);([^;]*);ALL;([^;]*)$" "\\1;\\2;Unspecified;\\3;\\1;\\2;debian;\\3"
                       CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_INSTALL_CMAKE_PROJECTS}")
else()
  string(REPLACE ";ALL;" ";Unspecified;" CPACK_INSTALL_CMAKE_PROJECTS
                 "${CPACK_INSTALL_CMAKE_PROJECTS}")
endif()
