# Every time a build records (the man page's date, the .deb's changelog,
# each file's time in a package) is SOURCE_DATE_EPOCH, the practice of
# reproducible builds, so that one commit gives the same bytes wherever and
# whenever it is built: the caller's; else, where the source folder is the
# top of a git repository of its own, the time of the commit it is at,
# read again by the first build after a new commit; else the date that
# package_source wrote into the source tarball it made (the file
# SOURCE_DATE_EPOCH); else the commit's time that git archive wrote into
# cmake/commit-time (.gitattributes asks it to), for an archive as a forge
# offers one; else the build's own time, as configure says. A copy
# inside another repository (vendored, or a packager's tree) takes none of
# that repository's dates. CMake's TIMESTAMP and CPack read it from the
# environment, so it is set there, here and for CPack.
set(source_date "$ENV{SOURCE_DATE_EPOCH}")
set(source_date_from "the caller's SOURCE_DATE_EPOCH")
if(source_date STREQUAL "")
  find_package(Git QUIET)
  set(top "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(top "")
    endif()
  endif()
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
  if(NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
  endif()
  if(top STREQUAL source_dir)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    set(source_date_from "the commit's time")
    # A new commit, a checkout or a reset moves HEAD or the branch it names:
    # the build after it configures again, and takes the new commit's time.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path packed-refs
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE watched OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT branch STREQUAL "")
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${branch}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE branch_file OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
      string(APPEND watched "\n${branch_file}")
    endif()
    string(REPLACE "\n" ";" watched "${watched}")
    foreach(file IN LISTS watched)
      if(NOT IS_ABSOLUTE "${file}")
        set(file "${PROJECT_SOURCE_DIR}/${file}")
      endif()
      if(EXISTS "${file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
      endif()
    endforeach()
  elseif(EXISTS "${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH")
    file(STRINGS "${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH" source_date LIMIT_COUNT 1)
    set(source_date_from "the source tarball's SOURCE_DATE_EPOCH")
  else()
    # In a clone it still holds git's placeholder, which is no date.
    file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/commit-time" source_date LIMIT_COUNT 1)
    set(source_date_from "the commit's time, as git archive wrote it")
  endif()
endif()
if(source_date MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} ${source_date})
else()
  unset(ENV{SOURCE_DATE_EPOCH})
  set(source_date_from "the build's own time: neither a commit nor a date to go by")
endif()
message(STATUS "renumber: the packages' dates are ${source_date_from}")
# CPack runs later, in a process of its own: cmake/CPackPerPackage.cmake
# sets it again there.
set(CPACK_RENUMBER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
