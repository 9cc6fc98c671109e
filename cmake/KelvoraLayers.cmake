# One static library per subsystem, and one per subsystem's ui/ folder,
# linked only along the allowed arrows of the architecture (README,
# "Architecture"):
#
#   base <- devices <- link <- data <- calibration, charts, outputs, service
#   charts, calibration, outputs <- reports <- web
#   link, data, calibration <- meter
#   link <- sim
#   every subsystem <- app
#   base, devices (and the outputs' configuration keys) <- map
#
# The build enforces them: a subsystem's files compile against an include
# root of their own (build/layers/<name>/) that holds only the folders the
# subsystem may reach (itself and what it depends on, directly or not), so an
# include that runs the wrong way (data -> charts, say) does not find its
# header and the build stops there. Core libraries link no widget module: a
# core file that includes a widget header does not build either.
#
# kelvora_core and kelvora_ui gather the libraries for the executables, the
# tests and the benchmarks, which may include anything.

set(KELVORA_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# The subsystems each subsystem may reach, itself and all below it.
set(KELVORA_REACH_base base)
set(KELVORA_REACH_devices devices ${KELVORA_REACH_base})
set(KELVORA_REACH_link link ${KELVORA_REACH_devices})
set(KELVORA_REACH_data data ${KELVORA_REACH_link})
set(KELVORA_REACH_calibration calibration ${KELVORA_REACH_data})
set(KELVORA_REACH_charts charts ${KELVORA_REACH_data})
set(KELVORA_REACH_outputs outputs ${KELVORA_REACH_data})
set(KELVORA_REACH_service service ${KELVORA_REACH_data})
set(KELVORA_REACH_reports reports charts calibration outputs ${KELVORA_REACH_data})
set(KELVORA_REACH_web web ${KELVORA_REACH_reports})
set(KELVORA_REACH_meter meter calibration ${KELVORA_REACH_data})
set(KELVORA_REACH_sim sim ${KELVORA_REACH_link})
# The noise map reads Kelvora's configuration (the data server's port, the
# broker): it may use the outputs' key declarations, nothing else of them.
set(KELVORA_REACH_map map outputs ${KELVORA_REACH_devices})
set(KELVORA_REACH_app app base devices link data calibration charts outputs service reports web meter sim)

# The include root of a library: links to the source folders it may reach.
function(kelvora_layer_root target)
  set(root ${KELVORA_LAYER_ROOT}/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# kelvora_subsystem(name [UI] [DEPENDS libs...] [LIBS external...])
# Builds src/<name>/*.cpp (or src/<name>/ui/*.cpp with UI) into
# kelvora_<name> (kelvora_<name>_ui).
function(kelvora_subsystem name)
  cmake_parse_arguments(S "UI" "" "DEPENDS;LIBS" ${ARGN})
  if(S_UI)
    set(target kelvora_${name}_ui)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/ui/*.cpp ${CMAKE_SOURCE_DIR}/src/${name}/ui/*.h)
  else()
    set(target kelvora_${name})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp ${CMAKE_SOURCE_DIR}/src/${name}/*.h)
    list(FILTER sources EXCLUDE REGEX "/src/${name}/ui/")
  endif()
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$|/src/sim/simmain\\.cpp$|/src/map/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  set(reach ${KELVORA_REACH_${name}})
  kelvora_layer_root(${target} ${reach})
  if(NOT S_UI)
    # Our code says Q_EMIT and Q_SIGNALS; the chart library's header needs
    # the plain keywords, so they are switched off only where that header
    # is not used.
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  endif()
  target_link_libraries(${target} PUBLIC ${S_DEPENDS} ${S_LIBS})
  set(KELVORA_LAST_TARGET ${target} PARENT_SCOPE)
endfunction()

# Core subsystems, bottom up.
kelvora_subsystem(base LIBS Qt6::Core Threads::Threads qt6keychain)
kelvora_subsystem(devices DEPENDS kelvora_base)
kelvora_subsystem(link DEPENDS kelvora_devices LIBS Qt6::SerialPort PkgConfig::FTDI)
kelvora_subsystem(data DEPENDS kelvora_link)
kelvora_subsystem(calibration DEPENDS kelvora_data)
kelvora_subsystem(charts DEPENDS kelvora_data LIBS ZLIB::ZLIB)
kelvora_subsystem(outputs DEPENDS kelvora_data LIBS Qt6::Network CURL::libcurl PkgConfig::MOSQUITTO)
kelvora_subsystem(service DEPENDS kelvora_data)
# The reports draw their PDF with QPainter on QPdfWriter (QtGui, no widgets).
kelvora_subsystem(reports DEPENDS kelvora_charts kelvora_calibration kelvora_outputs LIBS Qt6::Gui)
kelvora_subsystem(web DEPENDS kelvora_reports LIBS Qt6::Network PkgConfig::MICROHTTPD)
kelvora_subsystem(meter DEPENDS kelvora_calibration LIBS PkgConfig::LIBUSB PkgConfig::FTDI)
kelvora_subsystem(sim DEPENDS kelvora_link LIBS util)
kelvora_subsystem(app DEPENDS kelvora_web kelvora_meter kelvora_service kelvora_sim)

# The web view's pages are served from the program itself.
file(GLOB WEB_FILES_ABS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/web/*)
qt_add_resources(kelvora_web "kelvora_web" PREFIX "/" BASE resources FILES ${WEB_FILES_ABS})

add_library(kelvora_core INTERFACE)
target_include_directories(kelvora_core INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kelvora_core INTERFACE kelvora_app)

# Windows: each ui/ folder on its subsystem and on the ui folders it uses.
set(UI_WIDGETS Qt6::Widgets Qt6::Gui)
kelvora_subsystem(base UI DEPENDS kelvora_base LIBS ${UI_WIDGETS})
kelvora_subsystem(devices UI DEPENDS kelvora_devices kelvora_base_ui)
kelvora_subsystem(calibration UI DEPENDS kelvora_calibration kelvora_base_ui)
kelvora_subsystem(charts UI DEPENDS kelvora_charts kelvora_base_ui LIBS Qt6::PrintSupport
                  QCustomPlotQt6::QCustomPlotQt6)
kelvora_subsystem(outputs UI DEPENDS kelvora_outputs kelvora_base_ui)
kelvora_subsystem(reports UI DEPENDS kelvora_reports kelvora_base_ui)
kelvora_subsystem(web UI DEPENDS kelvora_web kelvora_base_ui)
kelvora_subsystem(meter UI DEPENDS kelvora_meter kelvora_devices_ui)
kelvora_subsystem(service UI DEPENDS kelvora_service kelvora_base_ui)
kelvora_subsystem(app UI DEPENDS kelvora_app kelvora_devices_ui kelvora_calibration_ui kelvora_charts_ui
                  kelvora_outputs_ui kelvora_reports_ui kelvora_web_ui kelvora_meter_ui kelvora_service_ui
                  LIBS Qt6::Svg)

# Pictures belong to the windows. Language files and the demo plan are shared
# files the programs find on disk (cmake/KelvoraInstall.cmake).
file(GLOB IMAGE_FILES_ABS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/*)
qt_add_resources(kelvora_app_ui "kelvora_images" PREFIX "/" BASE resources FILES ${IMAGE_FILES_ABS})

add_library(kelvora_ui INTERFACE)
target_link_libraries(kelvora_ui INTERFACE kelvora_core kelvora_app_ui)
