# Lays out Glidewell.app and Tidyhand.app in the build folder from the bundle
# sources in resources/: the Info.plist and the resources with their string
# tables and images scrambled as the programs read them. The program itself
# is linked into Contents/MacOS (CMakeLists.txt).

add_executable(orvel_prepare_bundle ${CMAKE_SOURCE_DIR}/resources/PrepareBundle.cpp)
target_link_libraries(orvel_prepare_bundle PRIVATE orvel_all)

# orvel_bundle(Name program): <build>/<Name>.app from resources/<Name>.app.
function(orvel_bundle name program)
  set(source ${CMAKE_SOURCE_DIR}/resources/${name}.app)
  set(bundle ${CMAKE_BINARY_DIR}/${name}.app)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.app.stamp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${source}/*)
  set(commands COMMAND orvel_prepare_bundle ${source} ${bundle})
  set(depends orvel_prepare_bundle ${inputs})
  if(TARGET ${program})
    list(APPEND depends ${program})
  endif()
  add_custom_command(OUTPUT ${stamp}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${depends}
    COMMENT "Laying out ${name}.app"
    VERBATIM)
  add_custom_target(${name}_bundle ALL DEPENDS ${stamp})
endfunction()

orvel_bundle(Glidewell glidewell)
orvel_bundle(Tidyhand tidyhand)

# Draws the overlay's pictures (kept in resources/; run by hand).
add_executable(orvel_draw_artwork ${CMAKE_SOURCE_DIR}/resources/DrawArtwork.cpp)
target_link_libraries(orvel_draw_artwork PRIVATE orvel_platform)
