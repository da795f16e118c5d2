# Every time a build records (the man page's date, the .deb's changelog,
# each file's time in a package) is SOURCE_DATE_EPOCH, the practice of
# reproducible builds: the caller's, else the time of the commit the source
# is at, so that one commit gives the same bytes wherever and whenever it is
# built. Taken at configure; outside a git checkout, and with no caller's,
# the times are the build's. CMake's TIMESTAMP and CPack read it from the
# environment, so it is set there, here and for CPack.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
    endif()
  endif()
endif()
# CPack runs later, in a process of its own: cmake/CPackPerPackage.cmake
# sets it again there.
set(CPACK_RENUMBER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
