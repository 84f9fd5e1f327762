# fp_component_library(NAME <target> SOURCES ... BUILD_DEFINE <macro> STATIC_DEFINE <macro> LINKS ...)
# Builds the sources once and packages them twice: as the shared library that hosts link, and as
# a static archive that the tests link, so tests can reach the library's hidden tables and helpers.
function(fp_component_library)
  cmake_parse_arguments(A "" "NAME;BUILD_DEFINE;STATIC_DEFINE" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${A_NAME}_objects OBJECT ${A_SOURCES})
  target_compile_definitions(${A_NAME}_objects PRIVATE ${A_BUILD_DEFINE})
  target_include_directories(${A_NAME}_objects PUBLIC
    $<BUILD_INTERFACE:${FP_INCLUDE_ROOT}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${A_NAME}_objects PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})

  add_library(${A_NAME} SHARED $<TARGET_OBJECTS:${A_NAME}_objects>)
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${FP_INCLUDE_ROOT}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${A_NAME} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})

  # In the Microsoft ABI the DLL also exports the second spellings that tools/msvc-names.sh lists
  # (names taking a type that a host's headers may declare with the other class key).
  set(aliases ${PROJECT_SOURCE_DIR}/platform/win32/msabi/exports/${A_NAME}.aliases)
  if(WIN32 AND NOT MINGW AND EXISTS ${aliases})
    file(STRINGS ${aliases} lines)
    foreach(line ${lines})
      target_link_options(${A_NAME} PRIVATE "LINKER:/EXPORT:${line}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${aliases})
  endif()

  # Linux libraries carry the project's version and an ABI number in their SONAME
  # (libfluxpaint.so.0 -> libfluxpaint.so.0.2.0); Windows hosts load the plain DLL names.
  if(NOT WIN32)
    set_target_properties(${A_NAME} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()

  add_library(${A_NAME}_static STATIC $<TARGET_OBJECTS:${A_NAME}_objects>)
  target_include_directories(${A_NAME}_static PUBLIC $<BUILD_INTERFACE:${FP_INCLUDE_ROOT}>)
  target_compile_definitions(${A_NAME}_static INTERFACE ${A_STATIC_DEFINE})
  target_link_libraries(${A_NAME}_static PUBLIC ${A_LINKS} ${A_PRIVATE_LINKS})
endfunction()

# fp_version_header(<library> <MACRO_PREFIX>)
# Generates <library>/version.h with <MACRO_PREFIX>_VERSION_MAJOR, _MINOR, _PATCH and _STRING
# from the project's version, for the library's own sources, its users and the install tree.
function(fp_version_header LIB PREFIX)
  set(FP_VERSION_LIBRARY ${LIB})
  set(FP_VERSION_PREFIX ${PREFIX})
  set(dir ${PROJECT_BINARY_DIR}/include)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${dir}/${LIB}/version.h @ONLY)
  foreach(t ${LIB}_objects ${LIB} ${LIB}_static)
    target_include_directories(${t} PUBLIC $<BUILD_INTERFACE:${dir}>)
  endforeach()
  install(FILES ${dir}/${LIB}/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${LIB} COMPONENT dev)
endfunction()

# fp_dlr_plugin(<target> <output-name> sources...)
# A plug-in function library: a loadable module named <output-name> exactly (e.g. "Spin.DLR").
function(fp_dlr_plugin TARGET OUTPUT_NAME)
  add_library(${TARGET} MODULE ${ARGN})
  target_link_libraries(${TARGET} PRIVATE DuviRO)
  target_include_directories(${TARGET} PRIVATE ${FP_INCLUDE_ROOT})
  get_filename_component(base ${OUTPUT_NAME} NAME_WLE)
  get_filename_component(ext ${OUTPUT_NAME} LAST_EXT)
  set_target_properties(${TARGET} PROPERTIES PREFIX "" OUTPUT_NAME ${base} SUFFIX ${ext})
  if(MINGW)
    # Stagewire looks the entry point up by its Microsoft-decorated name; with mingw-w64 the
    # module-definition file exports the compiler's GetFunctionList under that name too (a
    # Microsoft-ABI compiler gives the function that name itself). The linker refuses to export
    # a function that is not there, so a library without one (a test's non-plug-in) goes without.
    set(has_entry FALSE)
    foreach(src ${ARGN})
      file(READ ${src} text)
      if(text MATCHES "GetFunctionList[ \t]*\\(")
        set(has_entry TRUE)
      endif()
    endforeach()
    if(has_entry)
      target_sources(${TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/dlr_plugin.def)
    endif()
  endif()
endfunction()
