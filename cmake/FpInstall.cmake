# cmake --install puts the two libraries in the library folder (lib/<multiarch> where the system
# has one), their headers under include/{fluxpaint,stagewire} and package files so that consumers
# write find_package(Fluxpaint) or find_package(Stagewire) or ask pkg-config for fluxpaint or
# stagewire; the tools go to bin/ with a manual page each, the examples to
# share/fluxpaint-stagewire/ and the documents to share/doc/fluxpaint-stagewire/.
#
# The engine stand-ins carry the names of the outside libraries they stand in for, so they never go
# into a folder the loader searches: they live in lib/<multiarch>/fluxpaint-stagewire/, reached by
# the run paths of the tools and the example plug-ins. Their declarations go under
# include/fluxpaint-stagewire/platform/. A host on the real engine links the engine's libraries in
# their place.
#
# Each rule names the component, and so the Debian package, its files belong to
# (cmake/FpPackage.cmake): libfluxpaint, libstagewire, dev, tools, examples.
include(CMakePackageConfigHelpers)

set(FP_STANDIN_DIR ${CMAKE_INSTALL_LIBDIR}/${FP_PACKAGE_NAME})
set(FP_PLATFORM_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${FP_PACKAGE_NAME})

install(FILES platform/export.h platform/value_types.h platform/utility.h platform/engine.h
        DESTINATION ${FP_PLATFORM_INCLUDEDIR}/platform COMPONENT dev)
install(FILES fluxpaint/animated_texture.h fluxpaint/water_texture.h fluxpaint/pal_texture.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fluxpaint COMPONENT dev)
install(FILES stagewire/dlr_plugin.h stagewire/file_types.h stagewire/plugins.h stagewire/script_lines.h
              stagewire/script_files.h stagewire/scenes.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stagewire COMPONENT dev)

# Windows finds DLLs beside the programs, so there the stand-ins' DLLs go to bin/ like the others.
install(TARGETS RivuVO DuviRO 3VAD EXPORT PlatformTargets
        LIBRARY DESTINATION ${FP_STANDIN_DIR} COMPONENT examples NAMELINK_COMPONENT examples
        ARCHIVE DESTINATION ${FP_STANDIN_DIR} COMPONENT examples
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT examples)
install(EXPORT PlatformTargets NAMESPACE Platform:: DESTINATION ${FP_STANDIN_DIR}/cmake COMPONENT examples)
# The stand-ins' declarations are found beside the libraries' own headers.
foreach(t RivuVO DuviRO 3VAD fluxpaint stagewire)
  set_property(TARGET ${t} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               $<INSTALL_INTERFACE:${FP_PLATFORM_INCLUDEDIR}>)
endforeach()

# The plug-in SDK travels with the Stagewire package: stagewire_add_plugin and the
# module-definition file it adds on Windows.
install(FILES cmake/StagewirePlugin.cmake cmake/dlr_plugin.def DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Stagewire
        COMPONENT dev)
set(Fluxpaint_pc_description "Animated 16-bit textures: water ripples through a PCX picture, palette effects")
set(Fluxpaint_extra "")
set(Stagewire_pc_description "Scene files, script lines and plug-in function libraries for a 3D engine's world")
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

# A package's configuration takes the Platform:: targets a host has defined for the real engine,
# and the installed stand-ins otherwise.
fp_relative(FP_PLATFORM_TARGETS_FROM_CONFIG ${CMAKE_INSTALL_LIBDIR}/cmake/Fluxpaint ${FP_STANDIN_DIR}/cmake)

foreach(pkg Fluxpaint Stagewire)
  string(TOLOWER ${pkg} lib)
  install(TARGETS ${lib} EXPORT ${pkg}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib${lib} NAMELINK_COMPONENT dev
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib${lib})
  install(EXPORT ${pkg}Targets NAMESPACE ${pkg}:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg} COMPONENT dev)
  set(pkg_extra "${${pkg}_extra}")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg} COMPONENT dev)

  set(pc_name ${lib})
  set(pc_description "${${pkg}_pc_description}")
  set(pc_cflags "-I\${includedir} -I\${includedir}/${FP_PACKAGE_NAME}")
  set(pc_libs "-L\${libdir} -l${lib}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)
endforeach()

# The stand-ins have a pkg-config file of their own, which a host names beside fluxpaint and
# stagewire when it runs on them. No loader searches their folder, so the file gives the run path.
set(pc_name ${FP_PACKAGE_NAME}-standins)
set(pc_description "Stand-ins for the engine, value-type and utility libraries that Fluxpaint and Stagewire link")
set(pc_cflags "-I\${includedir}/${FP_PACKAGE_NAME}")
set(pc_libs "-L\${libdir}/${FP_PACKAGE_NAME} -Wl,-rpath,\${libdir}/${FP_PACKAGE_NAME} -l3VAD -lDuviRO -lRivuVO")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT examples)

# Run paths, all relative to the file that holds them so that a moved tree keeps working. The two
# libraries have none: where the engine comes from is the host's choice. The stand-ins find each
# other beside themselves; the tools find the libraries and the stand-ins; the example plug-ins,
# loaded by a tool, find the stand-ins one folder up.
set_target_properties(RivuVO DuviRO 3VAD PROPERTIES INSTALL_RPATH "\$ORIGIN")
fp_relative(bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
fp_relative(bin_to_standins ${CMAKE_INSTALL_BINDIR} ${FP_STANDIN_DIR})
set(fluxpaint_tool_standins RivuVO DuviRO)
set(stagewire_tool_standins RivuVO DuviRO 3VAD)
foreach(tool fluxpaint_tool stagewire_tool)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "\$ORIGIN/${bin_to_lib};\$ORIGIN/${bin_to_standins}")
    # A run path serves only the program's own dependencies, so the stand-ins that the libraries
    # link must be the program's own too, even where the linker drops unused libraries.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      target_link_options(${tool} PRIVATE LINKER:--no-as-needed)
      target_link_libraries(${tool} PRIVATE ${${tool}_standins})
    endif()
  endif()
endforeach()

# A manual page for each tool, made from its --help and --version by help2man when the build can
# run the tool. The subcommands' own help follows the tool's in the page.
find_program(FP_HELP2MAN help2man)
find_program(FP_GZIP gzip)
set(fluxpaint_tool_whatis "render and serve animated texture descriptions")
set(stagewire_tool_whatis "show, run, dump and build scene files")
set(fluxpaint_tool_commands info render studio)
set(stagewire_tool_commands show run dump build)
if(FP_HELP2MAN AND FP_GZIP AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  foreach(tool fluxpaint_tool stagewire_tool)
    if(NOT TARGET ${tool})
      continue()
    endif()
    get_target_property(name ${tool} OUTPUT_NAME)
    string(REPLACE ";" "," commands "${${tool}_commands}")
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${tool}> -DNAME=${name} -DWHATIS=${${tool}_whatis}
              -DCOMMANDS=${commands} -DHELP2MAN=${FP_HELP2MAN} -DGZIP=${FP_GZIP} -DPAGE=${page}
              -P ${PROJECT_SOURCE_DIR}/cmake/FpManPage.cmake
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/cmake/FpManPage.cmake
      COMMENT "Manual page ${name}.1 from ${name} --help" VERBATIM)
    add_custom_target(${tool}_manual ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endforeach()
else()
  message(STATUS "No manual pages: help2man or gzip is missing, or the tools cannot run here")
endif()

# The examples: texture descriptions and their pictures, the scenes' sources and the scenes built
# from them with the files they name, and the plug-ins' sources with a CMakeLists.txt that builds
# them from the installed packages. The built plug-ins are programs and go beside the stand-ins.
set(FP_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${FP_PACKAGE_NAME})
set(FP_PLUGIN_DIR ${FP_STANDIN_DIR}/plugins)
file(GLOB textures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/textures/*.txt ${PROJECT_SOURCE_DIR}/examples/textures/*.PCX)
list(FILTER textures EXCLUDE REGEX "/CMakeLists.txt$")
install(FILES ${textures} DESTINATION ${FP_DATA_DIR}/examples/textures COMPONENT examples)
install(FILES examples/scenes/harbour.txt examples/scenes/hall.txt DESTINATION ${FP_DATA_DIR}/examples/scenes
        COMPONENT examples)
install(DIRECTORY ${PROJECT_BINARY_DIR}/examples/scenes/ DESTINATION ${FP_DATA_DIR}/examples/scenes
        COMPONENT examples
        FILES_MATCHING PATTERN "*.scn" PATTERN "*.obj" PATTERN "*.act" PATTERN "*.spr"
        PATTERN "CMakeFiles" EXCLUDE)
file(GLOB plugin_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/plugins/*.cpp ${PROJECT_SOURCE_DIR}/examples/plugins/*.h)
install(FILES ${plugin_sources} DESTINATION ${FP_DATA_DIR}/examples/plugins COMPONENT examples)
install(FILES cmake/ExamplePlugins.cmake DESTINATION ${FP_DATA_DIR}/examples/plugins RENAME CMakeLists.txt
        COMPONENT examples)
foreach(t example_motion_dlr example_blink_dlr example_say_dlr)
  install(TARGETS ${t} LIBRARY DESTINATION ${FP_PLUGIN_DIR} COMPONENT examples)
endforeach()
fp_relative(plugins_to_standins ${FP_PLUGIN_DIR} ${FP_STANDIN_DIR})
set_target_properties(example_motion_dlr example_blink_dlr example_say_dlr PROPERTIES
  INSTALL_RPATH "\$ORIGIN/${plugins_to_standins}")

# The documents go with the tools. The pictures the pages show are installed beside them, under
# the same relative paths as in the source tree, so that every link of an installed page resolves.
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
file(GLOB docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT tools)
file(GLOB previews CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/textures/previews/*.png)
install(FILES ${previews} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/textures/previews COMPONENT tools)

# Debian looks for the licence and the history of each package in the package's own document
# folder, under these names.
if(NOT WIN32)
  set(FP_DEB_PACKAGES libfluxpaint libfluxpaint0 libstagewire libstagewire0 dev ${FP_PACKAGE_NAME}-dev
                      tools ${FP_PACKAGE_NAME} examples ${FP_PACKAGE_NAME}-examples)
  if(FP_GZIP)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/debian)
    execute_process(COMMAND ${FP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                    OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  endif()
  while(FP_DEB_PACKAGES)
    list(POP_FRONT FP_DEB_PACKAGES component package)
    install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    if(FP_GZIP)
      install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
              COMPONENT ${component})
    endif()
  endwhile()
endif()

include(cmake/FpPackage.cmake)
