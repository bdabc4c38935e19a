# Read by cpack for each generator it runs. Each Debian package takes its synopsis from the first
# line of its component's description; with a project-wide summary set, CPack would put that one
# summary before the description of both packages.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
