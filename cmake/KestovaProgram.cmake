# One function builds, brands and installs each of the four programs the same way.
#
# The resource directory of an installed program: the bundle's Contents/Resources on macOS, the
# program's own directory on Windows, <prefix>/share/kestova elsewhere. The install writes a marker
# file there by which the program knows at run time that it runs from an installation.

set(KV_ICON_PNG "${PROJECT_SOURCE_DIR}/resources/kestova.png")
set(KV_ICON_SVG "${PROJECT_SOURCE_DIR}/resources/kestova.svg")
set(KV_ICON_ICO "${PROJECT_SOURCE_DIR}/resources/kestova.ico")
file(WRITE "${PROJECT_BINARY_DIR}/kestova-resources-marker" "Kestova tools resource directory\n")

function(kv_resource_dir target out)
  if(APPLE)
    set(${out} "${target}.app/Contents/Resources" PARENT_SCOPE)
  elseif(WIN32)
    set(${out} "." PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_DATADIR}/kestova" PARENT_SCOPE)
  endif()
endfunction()

# kv_add_program(<target> <library> "<name shown to users>" "<one-line description>")
function(kv_add_program target library display_name description)
  set(extra_sources)
  if(WIN32)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_icon.rc")
    file(CONFIGURE OUTPUT "${rc}" CONTENT "IDI_ICON1 ICON \"${KV_ICON_ICO}\"\n") # rewritten only when it changes
    list(APPEND extra_sources "${rc}")
  elseif(APPLE)
    # The .icns is made from the PNG with the system's own tools at build time.
    set(icns "${CMAKE_CURRENT_BINARY_DIR}/kestova.icns")
    add_custom_command(OUTPUT "${icns}"
      COMMAND rm -rf kestova.iconset && mkdir kestova.iconset
      COMMAND sips -z 256 256 "${KV_ICON_PNG}" --out kestova.iconset/icon_256x256.png
      COMMAND sips -z 128 128 "${KV_ICON_PNG}" --out kestova.iconset/icon_128x128.png
      COMMAND sips -z 32 32 "${KV_ICON_PNG}" --out kestova.iconset/icon_32x32.png
      COMMAND sips -z 16 16 "${KV_ICON_PNG}" --out kestova.iconset/icon_16x16.png
      COMMAND iconutil -c icns kestova.iconset -o "${icns}"
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" DEPENDS "${KV_ICON_PNG}")
    set_source_files_properties("${icns}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    list(APPEND extra_sources "${icns}")
  endif()

  qt_add_executable(${target} WIN32 MACOSX_BUNDLE main.cpp ${extra_sources})
  target_link_libraries(${target} PRIVATE ${library} Kestova::Warnings)
  qt_add_resources(${target} "${target}_icon" PREFIX "/" BASE "${PROJECT_SOURCE_DIR}/resources"
                   FILES "${KV_ICON_PNG}")
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE_BUNDLE_NAME "${display_name}"
    MACOSX_BUNDLE_GUI_IDENTIFIER "com.kestova.${target}"
    MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
    MACOSX_BUNDLE_ICON_FILE "kestova.icns")

  install(TARGETS ${target} BUNDLE DESTINATION . RUNTIME DESTINATION "${KV_INSTALL_BINDIR}")
  kv_resource_dir(${target} resources)
  install(FILES "${PROJECT_BINARY_DIR}/kestova-resources-marker" DESTINATION "${resources}"
          RENAME ".kestova-resources")

  if(UNIX AND NOT APPLE)
    set(desktop "${CMAKE_CURRENT_BINARY_DIR}/com.kestova.${target}.desktop")
    file(WRITE "${desktop}"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=${display_name}\n"
      "Comment=${description}\n"
      "Exec=${target}\n"
      "Icon=kestova\n"
      "Terminal=false\n"
      "Categories=AudioVideo;Audio;Music;\n")
    install(FILES "${desktop}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${KV_ICON_PNG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")
    install(FILES "${KV_ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  endif()

  if((WIN32 OR APPLE) AND NOT CMAKE_CROSSCOMPILING)
    # windeployqt / macdeployqt put the Qt libraries and plugins beside the program. Qt 6.5
    # renamed the argument that names the script. A cross build has no deployment tool: its
    # package is put together from the toolchain's folders instead.
    if(Qt6_VERSION VERSION_LESS 6.5)
      qt_generate_deploy_app_script(TARGET ${target} FILENAME_VARIABLE deploy_script
                                    NO_UNSUPPORTED_PLATFORM_ERROR)
    else()
      qt_generate_deploy_app_script(TARGET ${target} OUTPUT_SCRIPT deploy_script
                                    NO_UNSUPPORTED_PLATFORM_ERROR)
    endif()
    install(SCRIPT "${deploy_script}")
  endif()
endfunction()
