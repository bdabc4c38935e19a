# `cpack` builds a Debian package of what `cmake --install` installs: the program, its launcher
# entry, its AppStream description and its icons. dpkg-shlibdeps names the libraries it links (Qt's
# X11 platform plugin comes with libqt6gui6); the fonts its looks are drawn with are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hadrel-seekwell)
set(CPACK_PACKAGE_VENDOR Hadrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds Hadrel devices on the local network")
set(CPACK_PACKAGE_DESCRIPTION
    "Hadrel-Seekwell finds the Hadrel-Pandeck touch panels and Hadrel-Parlino voice controllers on
the local network by UDP broadcast, lists them by address with product and version, and opens a
chosen device's web page in the browser.")
set(CPACK_PACKAGE_CONTACT "Hadrel-Seekwell maintainers <seekwell@hadrel.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-open-sans, xdg-utils")
include(CPack)
