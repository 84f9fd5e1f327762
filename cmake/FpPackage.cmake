# cpack in the build folder makes the packages: a .deb and a .tar.gz of the install tree on Linux,
# a .zip on Windows. The .deb installs under /usr; the archives unpack anywhere (the pkg-config
# files, CMake packages and run paths are relative to where they lie).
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
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from what the binaries link (dpkg-shlibdeps). The shlibs file for the libraries
  # the package provides is written here rather than by CPack, whose version comes with
  # maintainer scripts that run ldconfig; Debian asks for the ldconfig trigger instead.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(shlibs "")
  foreach(lib 3VAD DuviRO RivuVO fluxpaint stagewire)
    string(APPEND shlibs "lib${lib} ${PROJECT_VERSION_MAJOR} ${FP_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs "${shlibs}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
