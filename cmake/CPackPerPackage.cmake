# Read by CPack as it makes each package of a build. The .deb installs under
# /usr and carries Debian's own files (the component "debian"); a tarball
# made beside it unpacks into a folder of its own, without them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  string(REPLACE ";ALL;" ";Unspecified;" CPACK_INSTALL_CMAKE_PROJECTS
                 "${CPACK_INSTALL_CMAKE_PROJECTS}")
endif()
