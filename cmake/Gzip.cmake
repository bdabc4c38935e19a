# seekwell_gzip_configured(SOURCE OUTPUT): writes OUTPUT, the text of SOURCE with its @VARIABLE@
# references replaced, compressed the way Debian wants installed manuals and changelogs: gzip -9n,
# the best compression and neither a file name nor a time stamp, so that the bytes depend on the
# text alone. Runs while configuring; configure_file makes an edit of SOURCE configure again.
find_program(SEEKWELL_GZIP gzip REQUIRED)

function(seekwell_gzip_configured source output)
  string(REGEX REPLACE "\\.gz$" "" text ${output})
  if(text STREQUAL output)
    message(FATAL_ERROR "seekwell_gzip_configured: ${output} does not end in .gz")
  endif()
  configure_file(${source} ${text} @ONLY)
  execute_process(COMMAND ${SEEKWELL_GZIP} -9n -c ${text}
                  OUTPUT_FILE ${output} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${text} failed: ${rc}")
  endif()
endfunction()
