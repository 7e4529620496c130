# Installer: a .deb with the executable, its desktop entry, metadata and hicolor icons.
include(GNUInstallDirs)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/radio-velkaroth-tray.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/pl.radiovelkaroth.tray.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES "${PROJECT_SOURCE_DIR}/native/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
          RENAME "pl.radiovelkaroth.tray.png")
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "radio-velkaroth-tray")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tray player for Radio Velkaroth")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Radio Velkaroth")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Decoders and the sound sink the web view needs at run time to play the MP3/AAC stream.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire, glib-networking, ca-certificates")
include(CPack)
