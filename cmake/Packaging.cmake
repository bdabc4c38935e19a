# `cpack` builds three Debian packages from the install components: hadrel-seekwell, the program
# with its launcher entry, AppStream description, icons and manual page (component `program`);
# hadrel-seekwell-scan, the search from a shell, with its manual page and bash completion and no Qt
# (component `scan`, installed by scan/); and hadrel-seekwell-simulator, the device simulator for
# developers and testers with its manual page (component `simulator`). dpkg-shlibdeps names the
# libraries each links (Qt's X11 platform plugin comes with libqt6gui6); the fonts the program's
# looks are drawn with are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hadrel-seekwell)
set(CPACK_PACKAGE_VENDOR Hadrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds Hadrel devices on the local network")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake)
set(CPACK_PACKAGE_CONTACT "Hadrel-Seekwell maintainers <seekwell@hadrel.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program scan simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Extended descriptions: lines of at most 79 characters (Debian shows them indented by one).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME hadrel-seekwell)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "Finds Hadrel devices on the local network
Hadrel-Seekwell finds the Hadrel-Pandeck touch panels and Hadrel-Parlino
voice controllers on the local network by UDP broadcast, lists them by
address with product and version, and opens a chosen device's web page in
the browser.")
# Liberation Sans stands in for Arial in the buttons. Recommended: Open Sans for the list's
# labels, WenQuanYi Micro Hei (5 MB, the smallest Debian font with the Chinese button captions;
# without a CJK font they show as empty boxes), xdg-utils to open the device pages, and Qt's
# Wayland plugin, without which a Wayland session that has no X server beside it cannot show the
# window at all (where there is one, the program takes X11 anyway).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS
    "fonts-open-sans, fonts-wqy-microhei, xdg-utils, qt6-wayland")
# The same search for scripts and monitoring, in a package of its own.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "hadrel-seekwell-scan")

# The search from a shell: a plain C++ program, whose only dependencies are the C and C++ runtimes
# that dpkg-shlibdeps finds; fit for servers without a display.
set(CPACK_DEBIAN_SCAN_PACKAGE_NAME hadrel-seekwell-scan)
set(CPACK_DEBIAN_SCAN_PACKAGE_SOURCE hadrel-seekwell)
set(CPACK_DEBIAN_SCAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SCAN_DESCRIPTION "Finds Hadrel devices on the network from a shell
hadrel-seekwell-scan searches for the Hadrel-Pandeck touch panels and
Hadrel-Parlino voice controllers that Hadrel-Seekwell finds, by UDP
broadcast on the local network or by unicast to given hosts and routed
subnets, and prints one record per device as text, JSON or CSV, for
inventories, scripts and monitoring checks. A watch mode reports devices
that come, go or change. It needs no display.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME hadrel-seekwell-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SOURCE hadrel-seekwell)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "Plays Hadrel devices for trying and testing Hadrel-Seekwell
hadrel-seekwell-simulator answers the discovery probes of Hadrel-Seekwell as
Hadrel-Pandeck touch panels and Hadrel-Parlino voice controllers would, with
optional delays, repeats, malformed or oversized replies, IPv6 and a bounded
flood mode for load tests. It is a tool for developers and testers; it runs
on a second host or in a private network namespace of the same LAN.")

# Each package's Debian documentation: the copyright in the machine-readable format and the
# changelog. Only in the packages: a plain `cmake --install` leaves them out.
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
seekwell_gzip_configured(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${changelog})
foreach(pair program:hadrel-seekwell scan:hadrel-seekwell-scan simulator:hadrel-seekwell-simulator)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# lintian's word on what it takes for a fault and is none, with the reason, for the packages that
# have one (data/debian/PACKAGE.lintian-overrides); also only in the packages.
foreach(pair program:hadrel-seekwell simulator:hadrel-seekwell-simulator)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/data/debian/${package}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
