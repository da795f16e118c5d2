# Run by CPack after it has made a .deb (CPACK_POST_BUILD_SCRIPTS, before
# SHA256SUMS): the package made again by dpkg-deb with Installed-Size from
# its files' bytes, as Debian's policy reckons it (their sum in KiB, rounded
# up). CPack adds the sizes of the folders too, which are the filesystem's
# own (4 KiB each on ext4, a few bytes on a tmpfs), so that one commit built
# on two filesystems gave two packages. dpkg-deb sorts the entries, owns
# them to root and dates them SOURCE_DATE_EPOCH, which CPack has set.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  if(NOT CPACK_RENUMBER_DPKG_DEB)
    message(FATAL_ERROR "a .deb needs dpkg-deb (Debian: dpkg)")
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-size")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${CPACK_RENUMBER_DPKG_DEB} -R "${package}" "${tree}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${tree}/*")
  set(bytes 0)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "^${tree}/DEBIAN/" AND NOT IS_SYMLINK "${file}")
      file(SIZE "${file}" size)
      math(EXPR bytes "${bytes} + ${size}")
    endif()
  endforeach()
  math(EXPR kib "(${bytes} + 1023) / 1024")
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
                       "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND ${CPACK_RENUMBER_DPKG_DEB} --root-owner-group -Zgzip -z9
                          --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
