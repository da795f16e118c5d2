# Run by CPack once a build's packages are made (CPACK_POST_BUILD_SCRIPTS),
# before they are moved beside the build: SHA256SUMS there, a line for
# each, by name, as sha256sum -c reads it.
set(lines "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" sum)
  list(APPEND lines "${sum}  ${name}\n")
endforeach()
list(SORT lines)
string(JOIN "" sums ${lines})
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
