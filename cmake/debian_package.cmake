# What an installed client needs beside its executable and bridge (whose
# install rules sit with their targets), and the Debian package of all of it:
# `cpack -G DEB` in a build folder configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package.sh does both).
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(app_id com.quelm.app)

install(FILES ${packaging_dir}/${app_id}.desktop DESTINATION share/applications)
# The homepage is the service's own site, which the build names.
configure_file(${packaging_dir}/${app_id}.metainfo.xml ${PROJECT_BINARY_DIR}/packaging/${app_id}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${app_id}.metainfo.xml DESTINATION share/metainfo)
foreach(icon IN ITEMS "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256" "icon.png|512x512")
  string(REPLACE "|" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps RENAME ${app_id}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${app_id}.svg)

# Debian wants the changelog and the manual page compressed, without a time
# stamp in the gzip header so that a rebuild gives the same bytes. The
# package is native (its version has no Debian revision), so the changelog is
# changelog.gz.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
foreach(name IN ITEMS changelog quelm.1)
  execute_process(COMMAND gzip -9 -n -c ${packaging_dir}/${name} OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${name}.gz
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_dir}/${name})
endforeach()
install(FILES ${packaging_dir}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/quelm)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quelm.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quelm developers <dev@quelm.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the quelm messenger")
# Lines under 80 columns: the package's description is shown as it is.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "quelm shows the quelm messenger's web application in a window of its own"
  "and gives it what a desktop program has: a tray icon with the unread count,"
  "notifications, downloads, the clipboard, video transcoding with ffmpeg,"
  "shortcuts, and the handling of quelm: links.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries dpkg-shlibdeps finds: the encoder, TLS for the web
# view, the media plugins it plays the page's audio and video with, fonts for
# Korean text and emoji (a minimal system has only DejaVu), and the MIME
# cache of the applications folder (its trigger), without which GIO finds no
# handler of quelm: links. All are needed for the client to work, so an
# install without recommends gets them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, glib-networking, gstreamer1.0-libav, gstreamer1.0-plugins-bad, \
gstreamer1.0-plugins-good, fonts-noto-cjk, fonts-noto-color-emoji, desktop-file-utils")
# Only xdg-open, which the client does not need itself.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
