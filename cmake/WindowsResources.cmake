# Windows only: links the program icon (resource "MAINICON", six sizes at 32 bits per pixel) and the
# execution manifest (asInvoker, Windows Vista to 10, no awareness of display scaling) into a target.
#   if(WIN32)
#     seekwell_add_windows_resources(hadrel-seekwell)
#   endif()
function(seekwell_add_windows_resources target)
  set(SEEKWELL_ICON ${PROJECT_SOURCE_DIR}/data/icons/hadrel-seekwell.ico)
  set(SEEKWELL_MANIFEST ${PROJECT_SOURCE_DIR}/data/windows/hadrel-seekwell.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/hadrel-seekwell.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)  # the resource carries the manifest
  endif()
endfunction()
