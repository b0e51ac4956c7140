# Install step: the links of the private folder QUELM_INSTALL_PRIVATE_DIR.
# Relative where the prefix is /usr, as a package's links must be; the
# encoder's is absolute elsewhere, since a /usr/local or home install has no
# ffmpeg of its own.
function(quelm_install_link path target)
  message(STATUS "Installing: ${path} -> ${target}")
  get_filename_component(folder "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(CREATE_LINK "${target}" "${path}" SYMBOLIC)
endfunction()

set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(ffmpeg_target /usr/bin/ffmpeg)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(RELATIVE_PATH ffmpeg_target "/usr/${QUELM_INSTALL_PRIVATE_DIR}" /usr/bin/ffmpeg)
endif()
file(RELATIVE_PATH quelm_target "${CMAKE_INSTALL_PREFIX}/bin" "${CMAKE_INSTALL_PREFIX}/${QUELM_INSTALL_PRIVATE_DIR}/quelm")
quelm_install_link("${prefix}/${QUELM_INSTALL_PRIVATE_DIR}/ffmpeg" "${ffmpeg_target}")
quelm_install_link("${prefix}/bin/quelm" "${quelm_target}")
