# The man page takes the project's version, and the date of the build
# (SOURCE_DATE_EPOCH, where set, makes it reproducible). Debian wants it
# compressed, and gzip -n leaves no time stamp in the file.
string(TIMESTAMP RENUMBER_DATE "%Y-%m-%d" UTC)
configure_file(docs/renumber.1.in renumber.1 @ONLY)

find_program(GZIP gzip)
if(GZIP)
  execute_process(COMMAND ${GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/renumber.1
                  COMMAND_ERROR_IS_FATAL ANY)
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/renumber.1.gz)
else()
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/renumber.1)
endif()
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
