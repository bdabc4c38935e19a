# Builds the Debian packages with CPack and checks each one's contents and dependencies, then has
# lintian check all three: any error or warning fails (its informational tags are printed only),
# and so does, in a hardened build, any hardening tag or an override that matched nothing.
# Variables: BUILD_DIR, WORK_DIR, APP_ID, LINTIAN, SANITIZE (the build's SEEKWELL_SANITIZE, whose
# runtimes the scan program's package may then depend on too), HARDENED (the build's
# SEEKWELL_HARDENED).
cmake_minimum_required(VERSION 3.25)  # IN_LIST, cmake_parse_arguments(PARSE_ARGV)
set(out ${WORK_DIR}/package)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND cpack -G DEB -B ${out} --config ${BUILD_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB debs ${out}/*.deb)

# The .deb of each package, by the package name in its control file.
set(program_deb)
set(scan_deb)
set(simulator_deb)
foreach(deb IN LISTS debs)
  execute_process(COMMAND dpkg-deb --field ${deb} Package OUTPUT_VARIABLE name
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(name STREQUAL "hadrel-seekwell")
    set(program_deb ${deb})
  elseif(name STREQUAL "hadrel-seekwell-scan")
    set(scan_deb ${deb})
  elseif(name STREQUAL "hadrel-seekwell-simulator")
    set(simulator_deb ${deb})
  else()
    message(FATAL_ERROR "unexpected package ${name} in ${deb}")
  endif()
endforeach()
list(LENGTH debs count)
if(NOT count EQUAL 3 OR NOT program_deb OR NOT scan_deb OR NOT simulator_deb)
  message(FATAL_ERROR "expected hadrel-seekwell, hadrel-seekwell-scan and hadrel-seekwell-simulator, "
                      "found: ${debs}")
endif()

# Fails unless control field `field` of `deb` names each of the following words.
function(expect_field deb field)
  execute_process(COMMAND dpkg-deb --field ${deb} ${field} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "${deb}: ${field}: ${value}")
  string(REGEX MATCHALL "[a-z0-9][a-z0-9.+-]+" names "${value}")
  foreach(needed IN LISTS ARGN)
    if(NOT needed IN_LIST names)
      message(FATAL_ERROR "${field} of ${deb} does not name ${needed}: ${value}")
    endif()
  endforeach()
endfunction()

# The paths a package holds, without the leading ".".
function(package_paths deb result)
  execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents)
  string(REGEX MATCHALL "\\./[^\n]*" paths "${contents}")
  list(TRANSFORM paths REPLACE "^\\." "")
  list(TRANSFORM paths REPLACE "/$" "")
  set(${result} ${paths} PARENT_SCOPE)
endfunction()

# The package names in control field `field` of `deb` (versions and alternatives' bars left out).
function(field_names deb field result)
  execute_process(COMMAND dpkg-deb --field ${deb} ${field} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "\\([^)]*\\)" "" value "${value}")
  string(REGEX MATCHALL "[a-z0-9][a-z0-9.+-]+" names "${value}")
  set(${result} ${names} PARENT_SCOPE)
endfunction()

function(expect_paths deb)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HAS;LACKS")
  package_paths(${deb} paths)
  foreach(path IN LISTS arg_HAS)
    if(NOT path IN_LIST paths)
      message(FATAL_ERROR "${deb} lacks ${path}:\n${paths}")
    endif()
  endforeach()
  foreach(path IN LISTS arg_LACKS)
    if(path IN_LIST paths)
      message(FATAL_ERROR "${deb} holds ${path}, which belongs elsewhere")
    endif()
  endforeach()
endfunction()

# The Wayland client library comes from the program's own link (it reads a compositor's globals).
expect_field(${program_deb} Depends libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-liberation
             libwayland-client0)
# A font with the Chinese captions, without which they show as empty boxes, Qt's Wayland plugin,
# without which a Wayland session without XWayland shows no window, and no more than these four
# small recommendations.
expect_field(${program_deb} Recommends fonts-wqy-microhei fonts-open-sans xdg-utils qt6-wayland)
execute_process(COMMAND dpkg-deb --field ${program_deb} Recommends OUTPUT_VARIABLE recommends)
string(REGEX MATCHALL "," commas "${recommends}")
list(LENGTH commas commas)
if(commas GREATER 3)
  message(FATAL_ERROR "more recommendations than the four small ones: ${recommends}")
endif()
expect_paths(${program_deb}
  HAS /usr/bin/hadrel-seekwell
      /usr/share/applications/${APP_ID}.desktop
      /usr/share/metainfo/${APP_ID}.metainfo.xml
      /usr/share/icons/hicolor/256x256/apps/${APP_ID}.png
      /usr/share/man/man1/hadrel-seekwell.1.gz
      /usr/share/doc/hadrel-seekwell/copyright
      /usr/share/doc/hadrel-seekwell/changelog.gz
      /usr/share/lintian/overrides/hadrel-seekwell
  LACKS /usr/bin/hadrel-seekwell-simulator
        /usr/share/man/man1/hadrel-seekwell-simulator.1.gz
        /usr/bin/hadrel-seekwell-scan
        /usr/share/man/man1/hadrel-seekwell-scan.1.gz
        /usr/share/bash-completion/completions/hadrel-seekwell-scan)
# The command-line search is offered, not pulled in.
expect_field(${program_deb} Suggests hadrel-seekwell-scan)

# The scan program: no Qt, no X, no fonts; nothing but the C and C++ runtimes dpkg-shlibdeps finds
# (and a sanitized build's runtimes), and it neither recommends nor suggests anything.
expect_field(${scan_deb} Depends libc6 libstdc++6)
field_names(${scan_deb} Depends scan_depends)
foreach(name IN LISTS scan_depends)
  if(name MATCHES "qt|^libx|x11|xcb|wayland|^libgl|^libegl|font|^libfreetype|^libharfbuzz|^libicu")
    message(FATAL_ERROR "hadrel-seekwell-scan depends on ${name}, a package of the window's")
  endif()
  if(NOT name MATCHES "^(libc6|libstdc\\+\\+6|libgcc-s1)$"
     AND NOT (SANITIZE AND name MATCHES "^lib(a|ub|t|l)san[0-9]+$"))
    message(FATAL_ERROR "hadrel-seekwell-scan depends on ${name}, beyond the C and C++ runtimes")
  endif()
endforeach()
foreach(field Recommends Suggests)
  field_names(${scan_deb} ${field} names)
  if(names)
    message(FATAL_ERROR "hadrel-seekwell-scan's ${field} names ${names}")
  endif()
endforeach()
expect_paths(${scan_deb}
  HAS /usr/bin/hadrel-seekwell-scan
      /usr/share/man/man1/hadrel-seekwell-scan.1.gz
      /usr/share/bash-completion/completions/hadrel-seekwell-scan
      /usr/share/doc/hadrel-seekwell-scan/copyright
      /usr/share/doc/hadrel-seekwell-scan/changelog.gz
  LACKS /usr/bin/hadrel-seekwell
        /usr/bin/hadrel-seekwell-simulator
        /usr/share/applications/${APP_ID}.desktop)

expect_field(${simulator_deb} Depends libc6)
expect_paths(${simulator_deb}
  HAS /usr/bin/hadrel-seekwell-simulator
      /usr/share/man/man1/hadrel-seekwell-simulator.1.gz
      /usr/share/doc/hadrel-seekwell-simulator/copyright
      /usr/share/doc/hadrel-seekwell-simulator/changelog.gz
      /usr/share/lintian/overrides/hadrel-seekwell-simulator
  LACKS /usr/bin/hadrel-seekwell
        /usr/bin/hadrel-seekwell-scan
        /usr/share/applications/${APP_ID}.desktop)

execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-info
                        ${program_deb} ${scan_deb} ${simulator_deb}
                RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
message(STATUS "lintian:\n${report}")
string(REGEX MATCH "(^|\n)[EW]: [^\n]*" complaint "${report}")
if(NOT rc EQUAL 0 OR complaint)
  message(FATAL_ERROR "lintian finds errors or warnings (exit status ${rc})")
endif()
# The overrides (data/debian/*.lintian-overrides) say why a tag is no fault: one that no longer
# matches must go.
string(REGEX MATCH "(^|\n)[A-Z]: [^\n]*(unused-override|mismatched-override)[^\n]*" stale "${report}")
if(stale)
  message(FATAL_ERROR "lintian finds an override that matches nothing:${stale}")
endif()
if(HARDENED)
  string(REGEX MATCH "(^|\n)[A-Z]: [^\n]*hardening-[^\n]*" unhardened "${report}")
  if(unhardened)
    message(FATAL_ERROR "lintian finds a program not hardened:${unhardened}")
  endif()
endif()
