# Fails unless the dynamic symbols that LIBRARY defines are exactly the four
# entry points of a Velkarn plug-in. Usage:
#   cmake -DNM=<nm> -DLIBRARY=<libZenbarCloud.so> -P CheckExports.cmake

if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "No library at \"${LIBRARY}\"")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed (${result}): ${errors}")
endif()

# Each line: address, type, name (possibly with a version suffix).
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "Unexpected nm line: \"${line}\"")
  endif()
endforeach()
list(SORT exported)

set(expected VelkarnPluginFinalize VelkarnPluginGetName VelkarnPluginGetVersion VelkarnPluginInitialize)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "Exported symbols: ${exported}\nExpected exactly: ${expected}")
endif()
message(STATUS "Exports exactly: ${exported}")
