# Read by CPack as it makes each package of a build. Its times are those of
# the configure (cmake/SourceDate.cmake), unless the caller sets others.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_RENUMBER_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_RENUMBER_SOURCE_DATE_EPOCH})
endif()
# The source package, the only one CPack makes from folders rather than an
# install, is made from a copy: the commit alone, as git archive gives it,
# where the source is a checkout of its own; elsewhere the source folder
# less its builds. The copy carries the date.
if(CPACK_INSTALLED_DIRECTORIES)
  set(tree "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/source")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  if(CPACK_RENUMBER_FROM_GIT)
    execute_process(COMMAND "${CPACK_RENUMBER_GIT}" -C "${CPACK_RENUMBER_SOURCE_DIR}" archive
                            --format=tar HEAD
                    COMMAND tar -xf - -C "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND tar -C "${CPACK_RENUMBER_SOURCE_DIR}" --exclude=./build
                            --exclude=.git -cf - .
                    COMMAND tar -xf - -C "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(CPACK_RENUMBER_SOURCE_DATE_EPOCH)
    file(WRITE "${tree}/SOURCE_DATE_EPOCH" "${CPACK_RENUMBER_SOURCE_DATE_EPOCH}\n")
  endif()
  set(CPACK_INSTALLED_DIRECTORIES "${tree};/")
  set(CPACK_IGNORE_FILES "")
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
