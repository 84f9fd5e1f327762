# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS). CPack gives every package
# with a library under /usr/lib a postinst and a postrm that only run ldconfig, and has no switch
# to leave them out; Debian asks for dpkg's ldconfig trigger instead, which the library packages
# carry. Those two scripts are taken out of each .deb that has the trigger, and its checksum file
# is written again.
# The script runs after every generator; only the .debs concern it.
if(NOT CPACK_PACKAGE_FILES MATCHES "\\.deb(;|$)")
  return()
endif()
find_program(FP_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(dir ${CPACK_TOPLEVEL_DIRECTORY}/fp-deb-scripts)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${FP_DPKG_DEB} -R ${deb} ${dir} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  if(EXISTS ${dir}/DEBIAN/triggers)
    file(READ ${dir}/DEBIAN/triggers triggers)
    foreach(script postinst postrm)
      if(triggers MATCHES "activate-noawait ldconfig" AND EXISTS ${dir}/DEBIAN/${script})
        file(READ ${dir}/DEBIAN/${script} text)
        # Only the script CPack writes: a shell header and one ldconfig call under a condition.
        string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
        if(rest STREQUAL "")
          file(REMOVE ${dir}/DEBIAN/${script})
          set(changed TRUE)
        endif()
      endif()
    endforeach()
  endif()
  if(changed)
    execute_process(COMMAND ${FP_DPKG_DEB} --root-owner-group -Zgzip -b ${dir} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    if(EXISTS ${deb}.sha256)
      file(SHA256 ${deb} sum)
      get_filename_component(name ${deb} NAME)
      file(WRITE ${deb}.sha256 "${sum}  ${name}\n")
    endif()
  endif()
  file(REMOVE_RECURSE ${dir})
endforeach()
