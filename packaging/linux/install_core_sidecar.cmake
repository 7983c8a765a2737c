# Run when the program is installed or packaged: takes the core sidecar, its host
# script and its panel folder from the folder that holds them at that moment, so
# that a sidecar put there after the build is what gets installed. Without the
# core sidecar the installed program cannot start, so nothing is installed then.
# Set beforehand (install.cmake): ruri_core_sidecar_dir, ruri_install_dir, ruri_strip.
if(DEFINED ENV{RURI_CORE_SIDECAR_DIR})
  set(ruri_core_sidecar_dir "$ENV{RURI_CORE_SIDECAR_DIR}")
endif()
set(ruri_core_sidecar "${ruri_core_sidecar_dir}/vedod-ezar-ezuv")
if(NOT EXISTS "${ruri_core_sidecar}" OR IS_DIRECTORY "${ruri_core_sidecar}")
  message(FATAL_ERROR
    "The core sidecar ${ruri_core_sidecar} is missing: the program cannot start without it, "
    "so it is neither installed nor packaged. Put vedod-ezar-ezuv (with dedoz-ozez-ered.jsx and the panel folder) "
    "into ${ruri_core_sidecar_dir}, or name the folder that holds them with the CMake option "
    "RURI_CORE_SIDECAR_DIR or the environment variable of that name.")
endif()

set(ruri_destination "${CMAKE_INSTALL_PREFIX}/${ruri_install_dir}")
file(INSTALL DESTINATION "${ruri_destination}" TYPE PROGRAM FILES "${ruri_core_sidecar}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(CMAKE_INSTALL_DO_STRIP AND ruri_strip)
  execute_process(COMMAND "${ruri_strip}" "$ENV{DESTDIR}${ruri_destination}/vedod-ezar-ezuv")
endif()
if(EXISTS "${ruri_core_sidecar_dir}/dedoz-ozez-ered.jsx")
  file(INSTALL DESTINATION "${ruri_destination}" TYPE FILE FILES "${ruri_core_sidecar_dir}/dedoz-ozez-ered.jsx"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
if(IS_DIRECTORY "${ruri_core_sidecar_dir}/panel")
  file(INSTALL DESTINATION "${ruri_destination}" TYPE DIRECTORY FILES "${ruri_core_sidecar_dir}/panel"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
