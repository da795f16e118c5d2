# Run by CPack's External generator (CPACK_EXTERNAL_PACKAGE_SCRIPT) once it
# has staged a build's files in CPACK_TEMPORARY_DIRECTORY: the .tar.gz or
# .zip of them, in one folder named as the package. CPack's own archivers
# add the files in the order their folder lists them, which differs from one
# filesystem to another (a tmpfs lists them otherwise than a disk), so GNU
# tar and Info-ZIP's zip are given the names sorted, every owner root, every
# mode without write for others, and every time SOURCE_DATE_EPOCH.
if(NOT CPACK_TEMPORARY_DIRECTORY STREQUAL "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}")
  message(FATAL_ERROR "CPack staged the files in ${CPACK_TEMPORARY_DIRECTORY}, not in a "
                      "folder named as the package")
endif()
if(CPACK_RENUMBER_ARCHIVE STREQUAL "zip")
  if(NOT CPACK_RENUMBER_ARCHIVER)
    message(FATAL_ERROR "a .zip needs Info-ZIP's zip (Debian: zip)")
  endif()
else()
  # Sorted entries need GNU tar's --sort (1.28 and later).
  execute_process(COMMAND "${CPACK_RENUMBER_ARCHIVER}" --sort=name --version
                  OUTPUT_VARIABLE tar_version ERROR_QUIET)
  if(NOT tar_version MATCHES "GNU tar")
    message(FATAL_ERROR "a .tar.gz needs GNU tar 1.28 or later (gtar or tar)")
  endif()
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  string(TIMESTAMP epoch "%s" UTC)
endif()

# run(COMMAND...): the command, in the folder the package's folder is in;
# its failure stops the packaging.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

run(chmod -R u+rwX,go+rX,go-w "${CPACK_PACKAGE_FILE_NAME}")
if(CPACK_RENUMBER_ARCHIVE STREQUAL "zip")
  set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
  # zip keeps each time as the local time of day, so the day is UTC's; -X
  # leaves out the owners and the times to the second.
  run(find "${CPACK_PACKAGE_FILE_NAME}" -exec touch -h -d "@${epoch}" {} +)
  execute_process(COMMAND find "${CPACK_PACKAGE_FILE_NAME}"
                  COMMAND env LC_ALL=C sort
                  COMMAND env TZ=UTC "${CPACK_RENUMBER_ARCHIVER}" -q -X -9 "${package}" -@
                  WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.tar.gz")
  execute_process(COMMAND "${CPACK_RENUMBER_ARCHIVER}" --sort=name --owner=0 --group=0 --numeric-owner
                          --mtime=@${epoch} --format=gnu -cf - "${CPACK_PACKAGE_FILE_NAME}"
                  COMMAND gzip -9n
                  OUTPUT_FILE "${package}"
                  WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}")
