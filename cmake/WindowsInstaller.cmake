# The Windows installer, Quorvia-<version>-setup.exe beside quorvia.exe: NSIS (makensis, 64-bit
# Unicode target) packs a stripped copy of the player and the WebView2 loader with
# packaging/windows/quorvia.nsi. Included once the player target exists.
find_program(QUORVIA_MAKENSIS makensis)
if(NOT QUORVIA_MAKENSIS)
  message(WARNING "The Windows installer needs NSIS (makensis); quorvia.exe is built without it.")
  return()
endif()

set(QUORVIA_SETUP "${CMAKE_BINARY_DIR}/Quorvia-${PROJECT_VERSION}-setup.exe")
set(staged "${CMAKE_BINARY_DIR}/installer/quorvia.exe")
if(CMAKE_STRIP)
  set(stage_player "${CMAKE_STRIP}" -o "${staged}" "$<TARGET_FILE:quorvia>")
else()
  set(stage_player "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:quorvia>" "${staged}")
endif()
add_custom_command(
  OUTPUT "${QUORVIA_SETUP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/installer"
  COMMAND ${stage_player}
  COMMAND "${QUORVIA_MAKENSIS}" -V2 -DVERSION=${PROJECT_VERSION} "-DPLAYER=${staged}"
          "-DLOADER=${QUORVIA_WEBVIEW2_LOADER}" "-DOUTFILE=${QUORVIA_SETUP}"
          "${PROJECT_SOURCE_DIR}/packaging/windows/quorvia.nsi"
  DEPENDS quorvia "${PROJECT_SOURCE_DIR}/packaging/windows/quorvia.nsi"
          "${QUORVIA_WEBVIEW2_LOADER}"
  COMMENT "Building the installer"
  VERBATIM)
add_custom_target(quorvia-setup ALL DEPENDS "${QUORVIA_SETUP}")
