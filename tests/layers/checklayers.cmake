# Compiles a one-line file against a library's include root, once with an
# include the architecture allows and once with one it forbids: the first
# must build, the second must stop at the forbidden header.
#
#   cmake -DCXX=... -DSRC=<source>/src -DLAYERS=<build>/layers -DQT_INCLUDES="a;b" -DWORK=<dir> -P checklayers.cmake
#
# Cases: library, header, expected ("ok" or "refused").
set(CASES
    "kelvora_data|link/dsprecord.h|ok"
    "kelvora_data|charts/metrics.h|refused"
    "kelvora_data|outputs/output.h|refused"
    "kelvora_devices|link/dsprecord.h|refused"
    "kelvora_link|data/acceptedsample.h|refused"
    "kelvora_charts|data/acceptedsample.h|ok"
    "kelvora_charts|outputs/output.h|refused"
    "kelvora_outputs|data/acceptedsample.h|ok"
    "kelvora_outputs|reports/reportservice.h|refused"
    "kelvora_outputs|app/maincore.h|refused"
    "kelvora_sim|link/dsprecord.h|ok"
    "kelvora_sim|data/acceptedsample.h|refused"
    "kelvora_meter|calibration/calibrationcore.h|ok"
    "kelvora_meter|web/webview.h|refused"
    "kelvora_web|reports/reportservice.h|ok"
    "kelvora_web|meter/usbmeter.h|refused"
    "kelvora_map_core|devices/longaddress.h|ok"
    "kelvora_map_core|data/acceptedsample.h|refused")

set(flags -std=c++20 -fsyntax-only -fPIC -DQT_NO_KEYWORDS "-DKELVORA_VERSION=\"0\"")
foreach(dir IN LISTS QT_INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(case IN LISTS CASES)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 lib)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  if(NOT EXISTS ${SRC}/${header})
    message(SEND_ERROR "${header}: no such header in ${SRC}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  if(NOT EXISTS ${LAYERS}/${lib})
    message(SEND_ERROR "${lib}: no include root in ${LAYERS}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${lib}_${header}" stem)
  set(probe ${WORK}/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} -I${LAYERS}/${lib} ${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "${header}: No such file or directory" notFound)
  if(expected STREQUAL "ok" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${lib} may include ${header}, but it did not build:\n${err}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "refused" AND (rc EQUAL 0 OR notFound EQUAL -1))
    message(SEND_ERROR "${lib} must not reach ${header}, but the build found it (exit ${rc}):\n${err}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${lib} -> ${header}: ${expected}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer checks failed")
endif()
