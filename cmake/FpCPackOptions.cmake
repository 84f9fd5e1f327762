# Read by cpack once per generator. Each .deb has a description of its own whose first line is its
# summary, so CPack must not put the project's summary in front of it.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
