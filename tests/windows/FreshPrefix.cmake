# Removes a Wine prefix (after stopping its server) so that the next program boots a new one.
# cmake -DPREFIX=<dir> -P FreshPrefix.cmake
if(NOT PREFIX)
  message(FATAL_ERROR "PREFIX not given")
endif()
if(EXISTS ${PREFIX})
  set(ENV{WINEPREFIX} ${PREFIX})
  execute_process(COMMAND wineserver -k RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND wineserver -w RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
endif()
file(REMOVE_RECURSE ${PREFIX})
file(REMOVE ${PREFIX}.lock)
