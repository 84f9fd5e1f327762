# cmake --install puts headers under include/{fluxpaint,stagewire,platform}, the libraries under
# lib/, and package files so that consumers write find_package(Fluxpaint) or find_package(Stagewire)
# or ask pkg-config for fluxpaint or stagewire; the tools go to bin/, the examples to
# share/fluxpaint-stagewire/ and the documents to share/doc/fluxpaint-stagewire/.
include(CMakePackageConfigHelpers)

install(FILES platform/export.h platform/value_types.h platform/utility.h platform/engine.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform)
install(FILES fluxpaint/animated_texture.h fluxpaint/water_texture.h fluxpaint/pal_texture.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fluxpaint)
install(FILES stagewire/dlr_plugin.h stagewire/file_types.h stagewire/plugins.h stagewire/script_lines.h
              stagewire/script_files.h stagewire/scenes.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stagewire)

install(TARGETS RivuVO DuviRO 3VAD EXPORT PlatformTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT PlatformTargets NAMESPACE Platform:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Platform)

# The plug-in SDK travels with the Stagewire package: stagewire_add_plugin and the
# module-definition file it adds on Windows.
install(FILES cmake/StagewirePlugin.cmake cmake/dlr_plugin.def DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Stagewire)
set(Fluxpaint_pc_description "Animated 16-bit textures: water ripples through a PCX picture, palette effects")
set(Fluxpaint_pc_libs "-lfluxpaint -lDuviRO -lRivuVO")
set(Fluxpaint_extra "")
set(Stagewire_pc_description "Scene files, script lines and plug-in function libraries for a 3D engine's world")
set(Stagewire_pc_libs "-lstagewire -l3VAD -lDuviRO -lRivuVO")
set(Stagewire_extra "include(\"\${CMAKE_CURRENT_LIST_DIR}/StagewirePlugin.cmake\")")

# fp_relative(<var> <from> <to>): the path from one install folder to another (either relative to
# the prefix or absolute), without a trailing /.
function(fp_relative var from to)
  foreach(d from to)
    if(NOT IS_ABSOLUTE "${${d}}")
      set(${d} "${CMAKE_INSTALL_PREFIX}/${${d}}")
    endif()
  endforeach()
  file(RELATIVE_PATH rel "${from}" "${to}")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(${var} "${rel}" PARENT_SCOPE)
endfunction()

# The pkg-config files find the prefix from where they lie, so an unpacked archive works anywhere;
# folders given as absolute paths are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  fp_relative(pc_up ${CMAKE_INSTALL_LIBDIR}/pkgconfig "")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

foreach(pkg Fluxpaint Stagewire)
  string(TOLOWER ${pkg} lib)
  install(TARGETS ${lib} EXPORT ${pkg}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT ${pkg}Targets NAMESPACE ${pkg}:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  set(pkg_extra "${${pkg}_extra}")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})

  set(pc_name ${lib})
  set(pc_description "${${pkg}_pc_description}")
  set(pc_libs "${${pkg}_pc_libs}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Installed libraries find the libraries they link against beside themselves, and the tools find
# them in the library folder.
set_target_properties(RivuVO DuviRO 3VAD fluxpaint stagewire PROPERTIES INSTALL_RPATH "\$ORIGIN")
fp_relative(bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
foreach(tool fluxpaint_tool stagewire_tool)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "\$ORIGIN/${bin_to_lib}")
  endif()
endforeach()

# The examples: texture descriptions and their pictures, the scenes' sources and the scenes built
# from them with the files they name, and the plug-ins' sources with a CMakeLists.txt that builds
# them from the installed packages. The built plug-ins are programs and go under lib/.
set(FP_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${FP_PACKAGE_NAME})
set(FP_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/${FP_PACKAGE_NAME}/plugins)
file(GLOB textures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/textures/*.txt ${PROJECT_SOURCE_DIR}/examples/textures/*.PCX)
list(FILTER textures EXCLUDE REGEX "/CMakeLists.txt$")
install(FILES ${textures} DESTINATION ${FP_DATA_DIR}/examples/textures)
install(FILES examples/scenes/harbour.txt examples/scenes/hall.txt DESTINATION ${FP_DATA_DIR}/examples/scenes)
install(DIRECTORY ${PROJECT_BINARY_DIR}/examples/scenes/ DESTINATION ${FP_DATA_DIR}/examples/scenes
        FILES_MATCHING PATTERN "*.scn" PATTERN "*.obj" PATTERN "*.act" PATTERN "*.spr"
        PATTERN "CMakeFiles" EXCLUDE)
file(GLOB plugin_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/plugins/*.cpp ${PROJECT_SOURCE_DIR}/examples/plugins/*.h)
install(FILES ${plugin_sources} DESTINATION ${FP_DATA_DIR}/examples/plugins)
install(FILES cmake/ExamplePlugins.cmake DESTINATION ${FP_DATA_DIR}/examples/plugins RENAME CMakeLists.txt)
foreach(t example_motion_dlr example_blink_dlr example_say_dlr)
  install(TARGETS ${t} LIBRARY DESTINATION ${FP_PLUGIN_DIR})
endforeach()
fp_relative(plugins_to_lib ${FP_PLUGIN_DIR} ${CMAKE_INSTALL_LIBDIR})
set_target_properties(example_motion_dlr example_blink_dlr example_say_dlr PROPERTIES
  INSTALL_RPATH "\$ORIGIN/${plugins_to_lib}")

install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# Debian looks for the licence and the history of a package under these names in its document folder.
if(NOT WIN32)
  install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  find_program(FP_GZIP gzip)
  if(FP_GZIP)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/debian)
    execute_process(COMMAND ${FP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

include(cmake/FpPackage.cmake)
