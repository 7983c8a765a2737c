# Installed layout: <prefix>/lib/rorav-ruri/ holds the program beside the core sidecar,
# its host script and its panel folder; <prefix>/bin links to the program; the .desktop
# file declares the link scheme; the manual page and the Debian copyright and changelog
# files go where Debian keeps them. The core sidecar and its two resources are taken
# from RURI_CORE_SIDECAR_DIR when the program is installed or packaged, not when it is
# configured; the stand-in sidecar of the build is never installed.
set(RURI_INSTALL_DIR lib/rorav-ruri)
set(RURI_CORE_SIDECAR_DIR ${PROJECT_SOURCE_DIR}/binaries CACHE PATH
    "folder that holds the core sidecar vedod-ezar-ezuv, dedoz-ozez-ered.jsx and panel/ when the program is installed or packaged (the environment variable RURI_CORE_SIDECAR_DIR overrides it then)")
set(RURI_MAINTAINER_EMAIL "support@rorav.io" CACHE STRING "address of the package's maintainer")

# The folders the install makes are 0755 whatever the umask of the one who packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# First, so that nothing is installed when the core sidecar is missing.
install(CODE "set(ruri_core_sidecar_dir \"${RURI_CORE_SIDECAR_DIR}\")
  set(ruri_install_dir \"${RURI_INSTALL_DIR}\")
  set(ruri_strip \"${CMAKE_STRIP}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_core_sidecar.cmake)

install(TARGETS zader-odor-desktop RUNTIME DESTINATION ${RURI_INSTALL_DIR})
# Made here and installed as a file, so that its folder gets the modes above.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/bin)
file(CREATE_LINK ../${RURI_INSTALL_DIR}/zader-odor-desktop ${CMAKE_BINARY_DIR}/packaging/bin/zader-odor-desktop SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/bin/zader-odor-desktop DESTINATION bin)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/rorav-ruri.desktop DESTINATION share/applications
        RENAME io.rorav.ruri.app.desktop)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME io.rorav.ruri.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps
        RENAME io.rorav.ruri.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps
        RENAME io.rorav.ruri.app.png)

# The manual page and the changelog are compressed as Debian wants them: best
# compression, and no name or time stamp in the header, so that a rebuild gives the
# same bytes. A release adds nothing to the changelog by hand: its entry carries the
# project's version.
find_program(RURI_GZIP gzip REQUIRED)
set(ruri_doc_dir ${CMAKE_BINARY_DIR}/packaging/doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright ${ruri_doc_dir}/copyright @ONLY)
foreach(page changelog zader-odor-desktop.1)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${page} ${ruri_doc_dir}/${page} @ONLY)
  execute_process(COMMAND ${RURI_GZIP} -9n -c ${ruri_doc_dir}/${page} OUTPUT_FILE ${ruri_doc_dir}/${page}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${ruri_doc_dir}/zader-odor-desktop.1.gz DESTINATION share/man/man1)
install(FILES ${ruri_doc_dir}/copyright DESTINATION share/doc/rorav-ruri)
# The version has no Debian revision, so Debian counts this a native package, whose
# changelog is changelog.gz (changelog.Debian.gz is for a package of another's program).
install(FILES ${ruri_doc_dir}/changelog.gz DESTINATION share/doc/rorav-ruri)

set(CPACK_PACKAGE_NAME rorav-ruri)
set(CPACK_PACKAGE_VENDOR "Rorav")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "studio-side tray program of the Rorav service")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Rorav Ruri pairs a computer with a Rorav studio, runs the fixes approved in\nRorav inside After Effects and Premiere Pro through its core sidecar, and keeps\nitself up to date from its signed releases.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Rorav <${RURI_MAINTAINER_EMAIL}>")
# A desktop program, and the file named as Debian names its packages (name_version_arch.deb).
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The core sidecar keeps its secrets in a Secret Service keyring with a default
# collection; GNOME Keyring is one (KWallet's Secret Service serves as well).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
