# Installer: a .deb with the executable, its desktop entry, metadata, hicolor icons and the
# documents Debian asks of every package.
include(GNUInstallDirs)
set(RV_PACKAGE_MAINTAINER "Radio Velkaroth <tray@radiovelkaroth.pl>"
    CACHE STRING "maintainer of the Debian package (name and address)")
set(RV_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/radio-velkaroth-tray")

# The desktop entry, the metadata and the icons share the application identifier as their name,
# which is what lets desktops and software centres tie them together.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/pl.radiovelkaroth.tray.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/pl.radiovelkaroth.tray.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(pair "32x32.png:32x32" "48x48.png:48x48" "64x64.png:64x64" "128x128.png:128x128"
             "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES "${PROJECT_SOURCE_DIR}/native/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
          RENAME "pl.radiovelkaroth.tray.png")
endforeach()

# Debian wants the change log compressed at the highest level and without a time stamp.
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in"
               "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog" @ONLY)
set(RV_CHANGELOG_GZ "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${RV_CHANGELOG_GZ}"
  COMMAND gzip -9 -n -c "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog" > "${RV_CHANGELOG_GZ}"
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(rv_package_docs ALL DEPENDS "${RV_CHANGELOG_GZ}")
install(FILES "${RV_CHANGELOG_GZ}" "${PROJECT_SOURCE_DIR}/packaging/copyright"
        DESTINATION "${RV_DOC_DIR}")
set(RV_MANPAGE_GZ "${CMAKE_CURRENT_BINARY_DIR}/packaging/radio-velkaroth-tray.1.gz")
add_custom_command(
  OUTPUT "${RV_MANPAGE_GZ}"
  COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/radio-velkaroth-tray.1" > "${RV_MANPAGE_GZ}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/radio-velkaroth-tray.1"
  VERBATIM)
add_custom_target(rv_package_manpage ALL DEPENDS "${RV_MANPAGE_GZ}")
install(FILES "${RV_MANPAGE_GZ}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "radio-velkaroth-tray")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tray player for Radio Velkaroth")
set(CPACK_PACKAGE_DESCRIPTION
    "A player for the internet radio station Radio Velkaroth that lives in\n"
    "the notification area: its tooltip shows the current song, its menu\n"
    "plays or stops the stream, and a click on the icon opens a small player\n"
    "with the song, the cover, the songs played before, a sleep timer and\n"
    "the system's media keys. All texts are Polish.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "${RV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://radiovelkaroth.pl/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Decoders and the sound sink the web view needs at run time to play the MP3/AAC stream.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire, glib-networking, ca-certificates")
include(CPack)
