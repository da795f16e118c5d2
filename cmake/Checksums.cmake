# Run by CPack once it has made a build's packages of one kind
# (CPACK_POST_BUILD_SCRIPTS), before they are moved beside the build:
# SHA256SUMS there, a line for each package beside it, by name, as
# sha256sum -c reads it. A build that makes two kinds (a .tar.gz and a
# .deb) comes here twice; a line of a package that is no longer there goes.
# The External generator's description of what it staged, a .json, is no
# package.
set(dir "${CPACK_PACKAGE_DIRECTORY}")
set(lines "")
set(names "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(name MATCHES "\\.json$")
    continue()
  endif()
  file(SHA256 "${package}" sum)
  list(APPEND lines "${sum}  ${name}")
  list(APPEND names "${name}")
endforeach()
if(EXISTS "${dir}/SHA256SUMS")
  file(STRINGS "${dir}/SHA256SUMS" earlier)
  foreach(line IN LISTS earlier)
    string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
    if(NOT name IN_LIST names AND EXISTS "${dir}/${name}")
      list(APPEND lines "${line}")
    endif()
  endforeach()
endif()
list(SORT lines)
list(JOIN lines "\n" sums)
file(WRITE "${dir}/SHA256SUMS" "${sums}\n")
