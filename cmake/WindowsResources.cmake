# Windows only: links the program icon (resource "MAINICON", six sizes at 32 bits per pixel), the
# execution manifest (asInvoker, Windows Vista to 10, no awareness of display scaling, Common
# Controls 6) and the version information (product "Hadrel-Seekwell", company "Hadrel", the
# project's version and description) into a target, and makes it a program of the Windows
# subsystem (WinMain, no console).
#   if(WIN32)
#     seekwell_add_windows_resources(hadrel-seekwell)
#   endif()
function(seekwell_add_windows_resources target)
  set(SEEKWELL_ICON ${PROJECT_SOURCE_DIR}/data/icons/hadrel-seekwell.ico)
  set(SEEKWELL_MANIFEST ${PROJECT_SOURCE_DIR}/data/windows/hadrel-seekwell.manifest)
  set(SEEKWELL_FILE_DESCRIPTION "${PROJECT_DESCRIPTION}")
  get_target_property(SEEKWELL_FILE_NAME ${target} OUTPUT_NAME)
  if(NOT SEEKWELL_FILE_NAME)
    set(SEEKWELL_FILE_NAME ${target})
  endif()
  # Four numbers, as the version resource holds them: 1.0.0 becomes 1,0,0,0.
  set(numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
              ${PROJECT_VERSION_TWEAK})
  list(TRANSFORM numbers REPLACE "^$" "0")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  string(REPLACE ";" "," SEEKWELL_VERSION_COMMAS "${numbers}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/hadrel-seekwell.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler reads these by name: a change to one builds the resource again.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${SEEKWELL_ICON};${SEEKWELL_MANIFEST}")
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)  # the resource carries the manifest
  endif()
endfunction()
