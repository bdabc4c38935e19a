# A cross build for Windows on Linux (tools/windows/build): where the DLLs of the program and its
# tests are, how the tests run (under Wine, tools/windows/wine-run), and the build machine's own
# copies of the programs that run while building.
#
# SEEKWELL_WINDOWS_DLL_DIRS: the folders of the DLLs the program imports beyond Windows' own: Qt's
#   bin folder and those of the compiler's runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1).
#   tools/windows/build reads it back (seekwell-windows.txt) to collect the program's DLLs.
# SEEKWELL_WINE_TEMPLATE: the Wine prefix every test run copies (made by the first run).
# SEEKWELL_WINE_RUN, also CMAKE_CROSSCOMPILING_EMULATOR: build-windows/wine-run, which runs a program
#   of this build under tools/windows/wine-run with both, on an Xvfb of its own when there is no
#   display (tests that need a desktop have one). Set before any target, which copies it.
# SEEKWELL_HOST_TOOLS_DIR: a build of this source for the build machine (tools/windows/build makes
#   it), whose seekwell_icon_pixels makes the icon's pixels (ui/looks) and whose simulator plays the
#   devices of the Windows end-to-end tests.

get_filename_component(qt_bin_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" ABSOLUTE)
if(NOT EXISTS "${qt_bin_dir}/Qt6Core.dll")
  message(FATAL_ERROR "Qt6Core.dll is not in ${qt_bin_dir}: CMAKE_PREFIX_PATH must name a Qt built for "
                      "Windows (tools/windows/build-qt prints one)")
endif()
set(dll_dirs ${qt_bin_dir})
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(dir "${found}" DIRECTORY)
  list(APPEND dll_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES dll_dirs)
set(SEEKWELL_WINDOWS_DLL_DIRS ${dll_dirs})

set(SEEKWELL_WINE_TEMPLATE ${PROJECT_BINARY_DIR}/wine-template)
set(options --xvfb --template ${SEEKWELL_WINE_TEMPLATE})
foreach(dir IN LISTS dll_dirs)
  list(APPEND options --dll-dir ${dir})
endforeach()
list(JOIN options "' '" quoted)
set(SEEKWELL_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
string(CONFIGURE [=[#!/bin/sh
# Runs a program of this build under Wine: tools/windows/wine-run with this build's Wine prefix
# template and DLL folders, on an Xvfb of its own when there is no display. Made by CMake.
exec '@PROJECT_SOURCE_DIR@/tools/windows/wine-run' '@quoted@' "$@"
]=] script @ONLY)
file(WRITE ${SEEKWELL_WINE_RUN}.in "${script}")
file(COPY_FILE ${SEEKWELL_WINE_RUN}.in ${SEEKWELL_WINE_RUN} ONLY_IF_DIFFERENT)
file(CHMOD ${SEEKWELL_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SEEKWELL_WINE_RUN})

set(SEEKWELL_HOST_TOOLS_DIR "" CACHE PATH
    "A build of this source for the build machine, with seekwell_icon_pixels and the simulator built")
if(NOT SEEKWELL_HOST_TOOLS_DIR)
  message(FATAL_ERROR "SEEKWELL_HOST_TOOLS_DIR is not set: a cross build runs the build machine's "
                      "seekwell_icon_pixels; tools/windows/build builds it and sets it")
endif()
set(SEEKWELL_HOST_ICON_PIXELS ${SEEKWELL_HOST_TOOLS_DIR}/ui/looks/seekwell_icon_pixels)
set(SEEKWELL_HOST_SIMULATOR ${SEEKWELL_HOST_TOOLS_DIR}/simulator/hadrel-seekwell-simulator)

# What tools/windows/build reads from this build: one NAME=VALUE a line.
string(REPLACE ";" ":" dll_path "${dll_dirs}")
file(WRITE ${PROJECT_BINARY_DIR}/seekwell-windows.txt
     "version=${PROJECT_VERSION}\n"
     "dll_dirs=${dll_path}\n"
     "qt_plugins=${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}\n")
