# The Debian package of the Linux player: the executable in /usr/bin and a desktop entry.
# Build it with scripts/build-deb.sh (a build without tests and without automation).
install(TARGETS quorvia RUNTIME DESTINATION bin)
# The shell finds it there, from the executable's folder.
install(TARGETS gstquorviamedia LIBRARY DESTINATION lib/quorvia/gstreamer-1.0)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/com.quorvia.windows.desktop"
        DESTINATION share/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvia)
set(CPACK_PACKAGE_VENDOR Quorvia)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorvia digital-signage player")
set(CPACK_PACKAGE_DESCRIPTION
    "Turns a PC wired to a screen into a display managed from the Quorvia panel: pairs by a short
code, caches the assigned content and plays it full screen in an endless loop, also offline.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvia")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Shared libraries are found by dpkg-shlibdeps; what the web engine loads at run time is named:
# H.264 needs plugins-bad or libav, and brightness over DDC/CI loads libddcutil when first set.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad | gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, libddcutil4")
include(CPack)
