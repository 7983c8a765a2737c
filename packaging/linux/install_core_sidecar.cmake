# Run when the program is installed or packaged: takes the core sidecar, its host
# script and its panel folder from the folder that holds them at that moment, so
# that a sidecar put there after the build is what gets installed. Without the
# core sidecar the installed program cannot start, so nothing is installed then.
# A symbolic link (the core sidecar, the host script, the panel folder or a file in
# it) is installed as the file it points to: a link would point to nothing on the
# computer the package is installed on.
# Set beforehand (install.cmake): ruri_core_sidecar_dir, ruri_install_dir, ruri_strip.
# scripts/package checks for the core sidecar in the same way, with the same message,
# before it installs or builds anything.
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

# Installs the file that `source` is or points to as `destination_dir`/`name`.
function(ruri_install_resolved source destination_dir name type)
  if(IS_SYMLINK "${source}" AND NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is a symbolic link to nothing, so it cannot be installed or packaged.")
  endif()
  file(REAL_PATH "${source}" resolved)
  if(type STREQUAL "PROGRAM")
    set(permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(INSTALL DESTINATION "${destination_dir}" TYPE ${type} FILES "${resolved}" RENAME "${name}"
       PERMISSIONS ${permissions})
endfunction()

set(ruri_destination "${CMAKE_INSTALL_PREFIX}/${ruri_install_dir}")
ruri_install_resolved("${ruri_core_sidecar}" "${ruri_destination}" vedod-ezar-ezuv PROGRAM)
if(CMAKE_INSTALL_DO_STRIP AND ruri_strip)
  execute_process(COMMAND "${ruri_strip}" "$ENV{DESTDIR}${ruri_destination}/vedod-ezar-ezuv")
endif()
if(EXISTS "${ruri_core_sidecar_dir}/dedoz-ozez-ered.jsx" OR IS_SYMLINK "${ruri_core_sidecar_dir}/dedoz-ozez-ered.jsx")
  ruri_install_resolved("${ruri_core_sidecar_dir}/dedoz-ozez-ered.jsx" "${ruri_destination}" dedoz-ozez-ered.jsx FILE)
endif()
if(IS_SYMLINK "${ruri_core_sidecar_dir}/panel" AND NOT EXISTS "${ruri_core_sidecar_dir}/panel")
  message(FATAL_ERROR "${ruri_core_sidecar_dir}/panel is a symbolic link to nothing, so it cannot be installed or packaged.")
endif()
if(IS_DIRECTORY "${ruri_core_sidecar_dir}/panel")
  # File by file, so that links inside the folder (to files or to folders) are followed too.
  file(REAL_PATH "${ruri_core_sidecar_dir}/panel" ruri_panel)
  file(GLOB_RECURSE ruri_panel_entries FOLLOW_SYMLINKS LIST_DIRECTORIES true RELATIVE "${ruri_panel}" "${ruri_panel}/*")
  list(SORT ruri_panel_entries)
  # Folders are made with the modes of every other folder, whatever the umask; parents come first.
  set(folder_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${ruri_destination}/panel")
  file(CHMOD "$ENV{DESTDIR}${ruri_destination}/panel" PERMISSIONS ${folder_modes})
  foreach(entry IN LISTS ruri_panel_entries)
    if(IS_DIRECTORY "${ruri_panel}/${entry}")
      file(MAKE_DIRECTORY "$ENV{DESTDIR}${ruri_destination}/panel/${entry}")
      file(CHMOD "$ENV{DESTDIR}${ruri_destination}/panel/${entry}" PERMISSIONS ${folder_modes})
    else()
      get_filename_component(folder "${entry}" DIRECTORY)
      get_filename_component(name "${entry}" NAME)
      ruri_install_resolved("${ruri_panel}/${entry}" "${ruri_destination}/panel/${folder}" "${name}" FILE)
    endif()
  endforeach()
endif()
