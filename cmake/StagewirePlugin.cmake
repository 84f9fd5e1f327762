# stagewire_add_plugin(<NAME> SOURCES <source>...)
# Builds the plug-in function library <NAME>.DLR: a loadable module with that exact file name (no
# "lib" prefix), compiled with hidden visibility so that only the entry point the plug-in header
# marks for export leaves it, and linked with the string library its records hold. Copy the file
# into the host's current directory, where LoadDLRs finds it. Link more (Platform::3VAD to act on
# the objects, Stagewire::stagewire to change script lines) with target_link_libraries.
#
# Stagewire asks the loader for the entry point under the Microsoft compiler's decorated name. With
# mingw-w64 the module-definition file beside this script exports the function under that name too;
# a compiler of the Microsoft ABI (the Microsoft compiler, or clang targeting *-windows-msvc) gives
# the decorated name itself and needs nothing more.
function(stagewire_add_plugin NAME)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "" "SOURCES")
  if(NOT A_SOURCES)
    message(FATAL_ERROR "stagewire_add_plugin(${NAME}): no SOURCES given")
  endif()
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "stagewire_add_plugin(${NAME}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${NAME} MODULE ${A_SOURCES})
  target_link_libraries(${NAME} PRIVATE Platform::DuviRO)
  # The plug-in header, without linking Stagewire itself.
  target_include_directories(${NAME} PRIVATE $<TARGET_PROPERTY:Stagewire::stagewire,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(${NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${NAME} SUFFIX ".DLR"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(MINGW)
    target_sources(${NAME} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dlr_plugin.def")
  endif()
endfunction()
