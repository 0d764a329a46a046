# Each include below goes the wrong way: added alone to a copy of src, it
# must make check_layers fail, and the copy as it is must pass.
#   cmake -DSRC=<src> -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P wrong_includes.cmake
cmake_minimum_required(VERSION 3.20)
set(cases
  "reader/listing.cpp|#include \"intake/driver.h\""
  "reader/listing.cpp|#include \"console/screen/screen.h\""
  "reader/listing.cpp|#include \"store/record_store.h\""
  "record/record_format.cpp|#include \"console/link/terminal.h\""
  "text/cp437.cpp|#include \"base/clock.h\""
  "console/screen/screen.cpp|#include <display/banner.h>"
  "console/screen/screen.cpp|#include \"../../display/banner.h\""
  "console/screen/render.h|#  include \"./../../intake/driver.h\""
  "console/screen/render.cpp|#include \"console/link/terminal.h\""
  "console/link/terminal.cpp|#include \"console/keys/keyboard.h\""
  "console/keys/key_decoder.cpp|#include \"../reset.h\""
  "console/link/tty.cpp|#include \"output.h\""
  "base/signals.cpp|#include \"console/link/output.h\""
  "store/undo.cpp|#include \"console/run_end.h\""
  "store/record_store.cpp|#include \"intake/record_file.h\""
  "console/keys/keyboard.cpp|#include \"store/record_store.h\""
  "display/sweep.cpp|#include \"intake/closing_screen.h\""
  "intake/driver.cpp|#include \"reader/listing.h\"")

function(check expect_failure what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(expect_failure AND result EQUAL 0)
    message(SEND_ERROR "check_layers let through: ${what}")
  elseif(NOT expect_failure AND NOT result EQUAL 0)
    message(SEND_ERROR "check_layers failed on ${what}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${SRC} DESTINATION ${WORK})
check(FALSE "the sources as they are")
foreach(case ${cases})
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} file)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${case}" ${start} -1 include)
  file(READ ${SRC}/${file} original)
  file(WRITE ${WORK}/src/${file} "${include}\n${original}")
  check(TRUE "${include} in ${file}")
  file(WRITE ${WORK}/src/${file} "${original}")
endforeach()
file(REMOVE_RECURSE ${WORK})
