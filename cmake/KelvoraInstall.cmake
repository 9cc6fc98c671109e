# Where the programs find their shared files, what `cmake --install` puts
# where, and the Debian package (scripts/package.sh). Included from the top
# CMakeLists.txt after the program targets are defined.

option(KELVORA_RESOURCES_FROM_SOURCE
       "Let the programs fall back to this source tree's resources folder for their shared files (off for packages)"
       ON)
if(KELVORA_RESOURCES_FROM_SOURCE)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/base/shareddata.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS "KELVORA_SOURCE_RESOURCES=\"${CMAKE_SOURCE_DIR}/resources\"")
endif()

if(NOT UNIX OR APPLE)
  return()
endif()

include(GNUInstallDirs)
set(KELVORA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KELVORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/packaging)

# Programs. Each finds the others beside itself and its shared files in
# ../share/kelvora, so the installed tree can be moved as a whole.
install(TARGETS kelvora Kelvora_map RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelvora-sim)
  install(TARGETS kelvora-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Shared files (base/shareddata.h).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/language/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvora/language
        FILES_MATCHING PATTERN "Kelvora_*.ini")
install(FILES ${CMAKE_SOURCE_DIR}/resources/map/demoplan.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvora/map)

# Desktop integration: menu entries, icons, AppStream.
install(FILES ${KELVORA_PACKAGING_DIR}/org.kelvora.Kelvora.desktop ${KELVORA_PACKAGING_DIR}/org.kelvora.KelvoraMap.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${KELVORA_PACKAGING_DIR}/org.kelvora.Kelvora.metainfo.xml.in
               ${KELVORA_GENERATED_DIR}/org.kelvora.Kelvora.metainfo.xml @ONLY)
install(FILES ${KELVORA_GENERATED_DIR}/org.kelvora.Kelvora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(KELVORA_ICONS "kelvora=${CMAKE_SOURCE_DIR}/resources/images/kelvora.svg"
                  "kelvora-map=${CMAKE_SOURCE_DIR}/resources/map/kelvora_map.svg")
set(KELVORA_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
set(KELVORA_ICON_PNGS)
foreach(entry IN LISTS KELVORA_ICONS)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 svg)
  install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${name}.svg)
  if(RSVG_CONVERT)
    foreach(size IN LISTS KELVORA_ICON_SIZES)
      set(png ${KELVORA_GENERATED_DIR}/icons/${size}x${size}/${name}.png)
      add_custom_command(OUTPUT ${png}
                         COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVORA_GENERATED_DIR}/icons/${size}x${size}
                         COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
                         DEPENDS ${svg} VERBATIM)
      list(APPEND KELVORA_ICON_PNGS ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  endif()
endforeach()
if(NOT RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (librsvg2-bin): only the scalable icons are installed")
endif()

# Manual pages and the package's documentation, compressed as Debian wants
# them (gzip -9n: no name or time stamp, so the package is reproducible).
set(KELVORA_DOCS_GZ)
foreach(page kelvora.1 Kelvora_map.1 kelvora-sim.1)
  set(gz ${KELVORA_GENERATED_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVORA_GENERATED_DIR}/man
                     COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${KELVORA_PACKAGING_DIR}/man/${page} ${gz}
                     DEPENDS ${KELVORA_PACKAGING_DIR}/man/${page} VERBATIM)
  list(APPEND KELVORA_DOCS_GZ ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${KELVORA_PACKAGING_DIR}/changelog.in ${KELVORA_GENERATED_DIR}/changelog @ONLY)
set(changelog_gz ${KELVORA_GENERATED_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${KELVORA_GENERATED_DIR}/changelog ${changelog_gz}
                   DEPENDS ${KELVORA_GENERATED_DIR}/changelog VERBATIM)
list(APPEND KELVORA_DOCS_GZ ${changelog_gz})
install(FILES ${changelog_gz} ${KELVORA_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvora)
add_custom_target(kelvora_install_files ALL DEPENDS ${KELVORA_ICON_PNGS} ${KELVORA_DOCS_GZ})

# The system service, its environment file and the meters' udev rules. These
# paths are fixed by systemd, udev and Debian, whatever the prefix.
install(FILES ${KELVORA_PACKAGING_DIR}/kelvora.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/60-kelvora-meters.rules DESTINATION lib/udev/rules.d)
# The template of /etc/default/kelvora, which the package's postinst makes
# (root only) when it is missing.
install(FILES ${KELVORA_PACKAGING_DIR}/kelvora.default DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvora)

# The Debian package: `cpack -G DEB` in a build configured with the prefix /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvora developers")
set(CPACK_PACKAGE_CONTACT "Kelvora developers <developers@kelvora.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "supervises a wireless noise-monitoring network")
# The synopsis comes from the summary above; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kelvora is the PC application of a wireless noise-monitoring installation:
a Com Controller on a USB-serial port joins Audio Samplers by radio. Kelvora
keeps the network supervised, stores every second of every sampler in day
files, shows each sampler's live level, draws day charts with exposure time,
mails alarms and serves measurements over TCP to its noise-map program.
.
The package holds the windowed program, its headless mode as a system
service (not enabled on installation), the noise map, a simulated network
for trying it out, and udev rules for the sound level meters it reads.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts create the service's user; windows need Qt's
# platform plugins, which the libraries only recommend.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${KELVORA_PACKAGING_DIR}/debian/postinst ${KELVORA_PACKAGING_DIR}/debian/prerm
    ${KELVORA_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
