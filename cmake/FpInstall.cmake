# cmake --install puts headers under include/{fluxpaint,stagewire,platform}, the libraries under
# lib/, and package files so that consumers write find_package(Fluxpaint) or find_package(Stagewire).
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

foreach(pkg Fluxpaint Stagewire)
  string(TOLOWER ${pkg} lib)
  install(TARGETS ${lib} EXPORT ${pkg}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT ${pkg}Targets NAMESPACE ${pkg}:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pkg}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${pkg}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
endforeach()

# Installed libraries find the libraries they link against beside themselves.
set_target_properties(RivuVO DuviRO 3VAD fluxpaint stagewire PROPERTIES INSTALL_RPATH "\$ORIGIN")
