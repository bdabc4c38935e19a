# Installs the build tree into a scratch prefix and checks what the desktop finds there, and that the
# command-line programs, their manual pages and the scan program's bash completion are in place.
# Variables: BUILD_DIR, WORK_DIR, APP_ID, DESKTOP_FILE_VALIDATE, APPSTREAMCLI.
set(root ${WORK_DIR}/install-root)
file(REMOVE_RECURSE ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root}/usr
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected
    usr/bin/hadrel-seekwell
    usr/bin/hadrel-seekwell-simulator
    usr/bin/hadrel-seekwell-scan
    usr/share/man/man1/hadrel-seekwell.1.gz
    usr/share/man/man1/hadrel-seekwell-simulator.1.gz
    usr/share/man/man1/hadrel-seekwell-scan.1.gz
    usr/share/bash-completion/completions/hadrel-seekwell-scan
    usr/share/applications/${APP_ID}.desktop
    usr/share/metainfo/${APP_ID}.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
set(missing)
foreach(path IN LISTS expected)
  if(NOT EXISTS ${root}/${path})
    list(APPEND missing ${path})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
# The Debian documentation goes into the packages only.
file(GLOB debian_docs ${root}/usr/share/doc/*/copyright ${root}/usr/share/doc/*/changelog*)
if(debian_docs)
  message(FATAL_ERROR "a plain install holds the packages' documentation: ${debian_docs}")
endif()

# Each PNG is the size its folder says.
foreach(size 16 32 48 64 128 256)
  file(READ ${root}/usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png header LIMIT 24 HEX)
  string(SUBSTRING ${header} 32 16 dimensions)  # IHDR width and height, big-endian
  string(SUBSTRING ${dimensions} 0 8 wh)
  string(SUBSTRING ${dimensions} 8 8 hh)
  math(EXPR w "0x${wh}")
  math(EXPR h "0x${hh}")
  if(NOT w EQUAL size OR NOT h EQUAL size)
    message(FATAL_ERROR "the ${size}x${size} icon is ${w}x${h}")
  endif()
endforeach()

execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${root}/usr/share/applications/${APP_ID}.desktop
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry does not validate")
endif()
# The description, the desktop entry it launches and the icon fit together in the installed tree.
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --explain ${root}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed tree does not validate")
endif()
message(STATUS "installed: ${expected}")
