# Installed layout: <prefix>/lib/rorav-ruri/ holds the program beside the core sidecar,
# its host script and its panel folder; <prefix>/bin links to the program; the .desktop
# file declares the link scheme. The core sidecar and its two resources are taken from
# binaries/ when they are there; the stand-in sidecar of the build is never installed.
set(RURI_INSTALL_DIR lib/rorav-ruri)
install(TARGETS zader-odor-desktop RUNTIME DESTINATION ${RURI_INSTALL_DIR})
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin)
  file(CREATE_LINK ../${RURI_INSTALL_DIR}/zader-odor-desktop \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zader-odor-desktop SYMBOLIC)")

set(core_sidecar_dir ${PROJECT_SOURCE_DIR}/binaries)
if(EXISTS ${core_sidecar_dir}/vedod-ezar-ezuv)
  install(PROGRAMS ${core_sidecar_dir}/vedod-ezar-ezuv DESTINATION ${RURI_INSTALL_DIR})
endif()
if(EXISTS ${core_sidecar_dir}/dedoz-ozez-ered.jsx)
  install(FILES ${core_sidecar_dir}/dedoz-ozez-ered.jsx DESTINATION ${RURI_INSTALL_DIR})
endif()
if(IS_DIRECTORY ${core_sidecar_dir}/panel)
  install(DIRECTORY ${core_sidecar_dir}/panel DESTINATION ${RURI_INSTALL_DIR})
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/rorav-ruri.desktop DESTINATION share/applications
        RENAME io.rorav.ruri.app.desktop)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME io.rorav.ruri.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps
        RENAME io.rorav.ruri.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps
        RENAME io.rorav.ruri.app.png)

set(CPACK_PACKAGE_NAME rorav-ruri)
set(CPACK_PACKAGE_VENDOR "Rorav")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Rorav Ruri pairs a computer with a Rorav studio, runs the fixes approved in Rorav inside After Effects and Premiere Pro through its core sidecar, and keeps itself up to date from its signed releases.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Rorav")
# A desktop program, and the file named as Debian names its packages (name_version_arch.deb).
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
