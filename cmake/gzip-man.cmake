# cmake -DIN=page -DOUT=page.gz -P gzip-man.cmake: compresses a man page
# (or the Debian changelog) reproducibly (no name or time stamp in the gzip header).
execute_process(COMMAND gzip -9 -n -c ${IN} OUTPUT_FILE ${OUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
