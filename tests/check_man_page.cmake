# Formats a man page with groff, every warning on, and fails on any message.
# Usage: cmake -DGROFF=<groff> -DPAGE=<page.1> -P check_man_page.cmake
execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE messages)
if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${messages}")
endif()
