# Run by CPack once a build's packages are made (CPACK_POST_BUILD_SCRIPTS):
# SHA256SUMS beside them, a line for each, as sha256sum -c reads it.
set(sums "")
set(names "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  list(APPEND names "${name}")
endforeach()
list(SORT names)
foreach(name IN LISTS names)
  file(SHA256 "${CPACK_PACKAGE_DIRECTORY}/${name}" sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
