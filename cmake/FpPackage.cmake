# cpack in the build folder makes the packages: on Linux a .deb per component (cmake/FpInstall.cmake
# names them) and a .tar.gz of the whole install tree, a .zip on Windows. The .debs install under
# /usr; the archives unpack anywhere (the pkg-config files, CMake packages and run paths are
# relative to where they lie).
set(CPACK_PACKAGE_NAME ${FP_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The Fluxpaint and Stagewire developers")
set(CPACK_PACKAGE_CONTACT "${FP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "animated 16-bit textures and scripted 3D scenes for engine hosts")
set(CPACK_PACKAGE_DESCRIPTION
"Fluxpaint animates textures frame by frame into 16-bit buffers: water ripples
drawn through a PCX picture, and palette effects of emitters and particles.
Stagewire fills a 3D engine's world from binary scene files and runs script
lines bound to functions of plug-in libraries. The package holds both shared
libraries, stand-ins for the engine libraries they link, the headers, CMake and
pkg-config files, the plug-in SDK, the fluxpaint and stagewire tools, examples
and documents.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The DLLs in the Microsoft ABI are the Windows package (with ucrtbase.dll the -ucrt one); the
  # mingw-w64 build's are for mingw hosts.
  if(MINGW)
    set(CPACK_SYSTEM_NAME win32-mingw)
  elseif(FP_MSVC_CRT STREQUAL "ucrt")
    set(CPACK_SYSTEM_NAME win32-ucrt)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  # One .deb per component, split as distributions ship libraries; the .tar.gz holds them all.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(version_dep "(= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_LIBFLUXPAINT_PACKAGE_NAME libfluxpaint${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBFLUXPAINT_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBFLUXPAINT_DESCRIPTION "animated 16-bit textures for engine hosts (library)
Fluxpaint animates textures frame by frame into 16-bit buffers: water ripples
drawn through a PCX picture, and palette effects of emitters and particles.
It links the engine's value-type and utility libraries, which the host
provides.")
  set(CPACK_DEBIAN_LIBSTAGEWIRE_PACKAGE_NAME libstagewire${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBSTAGEWIRE_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBSTAGEWIRE_DESCRIPTION "scene files and scripted objects for engine hosts (library)
Stagewire fills a 3D engine's world from binary scene files and runs script
lines bound to functions of plug-in libraries. It links the engine and its
value-type and utility libraries, which the host provides.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${FP_PACKAGE_NAME}-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
      "${CPACK_DEBIAN_LIBFLUXPAINT_PACKAGE_NAME} ${version_dep}, ${CPACK_DEBIAN_LIBSTAGEWIRE_PACKAGE_NAME} ${version_dep}")
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "${FP_PACKAGE_NAME}-examples ${version_dep}")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for Fluxpaint and Stagewire
The headers of both libraries and the declarations of the engine interfaces
they use, the CMake packages Fluxpaint and Stagewire, pkg-config files, and
the plug-in SDK (stagewire_add_plugin).")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${FP_PACKAGE_NAME})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIBFLUXPAINT_PACKAGE_NAME} ${version_dep}, \
${CPACK_DEBIAN_LIBSTAGEWIRE_PACKAGE_NAME} ${version_dep}, ${FP_PACKAGE_NAME}-examples ${version_dep}")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "fluxpaint and stagewire tools, with the documents
The fluxpaint tool reports on texture descriptions, renders them into
animated WebP pictures and serves the texture studio; the stagewire tool
shows and runs scene files and turns them into text and back. The manual
and the file formats' descriptions are in /usr/share/doc/${FP_PACKAGE_NAME}.")
  set(CPACK_DEBIAN_EXAMPLES_PACKAGE_NAME ${FP_PACKAGE_NAME}-examples)
  set(CPACK_DEBIAN_EXAMPLES_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_EXAMPLES_DESCRIPTION "examples and engine stand-ins for Fluxpaint and Stagewire
Texture descriptions and pictures, scenes and example plug-ins, and small
stand-ins for the engine, value-type and utility libraries that the tools and
examples run on. The stand-ins live in a folder of their own, so the real
engine's libraries can be installed beside them.")

  # Dependencies from what the binaries link (dpkg-shlibdeps). The libraries of this project are
  # found in the build tree and named above instead.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${PROJECT_BINARY_DIR}/fluxpaint ${PROJECT_BINARY_DIR}/stagewire ${PROJECT_BINARY_DIR}/platform)
  # The shlibs files of the two library packages are written here rather than by CPack, whose
  # version comes with maintainer scripts that run ldconfig; Debian asks for the ldconfig trigger
  # instead. The stand-ins are private and have none.
  foreach(lib fluxpaint stagewire)
    string(TOUPPER ${lib} LIB)
    file(WRITE ${PROJECT_BINARY_DIR}/debian/lib${lib}/shlibs
         "lib${lib} ${PROJECT_VERSION_MAJOR} ${CPACK_DEBIAN_LIB${LIB}_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
    set(CPACK_DEBIAN_LIB${LIB}_PACKAGE_CONTROL_EXTRA
        ${PROJECT_BINARY_DIR}/debian/lib${lib}/shlibs ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/FpCPackOptions.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/FpDebScripts.cmake)
endif()

include(CPack)
