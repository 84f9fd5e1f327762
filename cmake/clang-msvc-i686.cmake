# Cross build for 32-bit Windows in the Microsoft C++ ABI: clang targeting i686-pc-windows-msvc,
# linked by lld-link. Names, calling conventions, return rules, virtual tables and by-value
# arguments are those of the Microsoft compiler, so the DLLs link with hosts, engines and plug-ins
# built by it.
#   cmake -S . -B build/win-msvc -DCMAKE_TOOLCHAIN_FILE=cmake/clang-msvc-i686.cmake [-DFP_MSVC_CRT=ucrt]
# The C runtime is a system DLL, msvcrt.dll (the default) or ucrtbase.dll (FP_MSVC_CRT=ucrt, the
# runtime of current Microsoft toolchains), declared by Wine's Microsoft-style C headers (Debian
# package libwine-dev). The small C++ support the compiler expects (module start-up, the operator
# new forms the DLL lacks) and the import libraries of the system DLLs are built here, at
# configure time, from platform/win32/msabi/.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FP_MSVC_TARGET i686-pc-windows-msvc)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${FP_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${FP_MSVC_TARGET})
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_MT llvm-mt)
# Compiler checks compile only: programs need the support library built below.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(FP_MSVC_CRT msvcrt CACHE STRING "The C runtime DLL the modules import: msvcrt or ucrt (ucrtbase.dll)")
set_property(CACHE FP_MSVC_CRT PROPERTY STRINGS msvcrt ucrt)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FP_MSVC_CRT)
if(FP_MSVC_CRT STREQUAL "ucrt")
  set(fp_crt ucrtbase)
elseif(FP_MSVC_CRT STREQUAL "msvcrt")
  set(fp_crt msvcrt)
else()
  message(FATAL_ERROR "FP_MSVC_CRT is msvcrt or ucrt, not '${FP_MSVC_CRT}'")
endif()

get_filename_component(fp_msabi "${CMAKE_CURRENT_LIST_DIR}/../platform/win32/msabi" ABSOLUTE)
set(fp_wine_include /usr/include/wine/wine)
if(NOT EXISTS ${fp_wine_include}/msvcrt/stdio.h)
  message(FATAL_ERROR "The Microsoft-style C headers are missing: install libwine-dev")
endif()
set(fp_flags "-nostdlibinc -isystem ${fp_msabi}/include -isystem ${fp_wine_include}/msvcrt -isystem ${fp_wine_include}/windows")
# No exceptions (the libraries use none and the runtime has no unwinder here); function-local
# statics initialise without the thread-safe guard, which needs the Microsoft runtime's TLS.
string(APPEND fp_flags " -fno-exceptions -fno-threadsafe-statics -msse2")
# The headers' msvcrt.dll mode; ucrtbase.dll is their default.
if(fp_crt STREQUAL "msvcrt")
  string(APPEND fp_flags " -D_MSVCR_VER=0")
endif()
set(CMAKE_C_FLAGS_INIT "${fp_flags}")
set(CMAKE_CXX_FLAGS_INIT "${fp_flags}")

# The support library and import libraries, made again at configure time when their sources or
# this file changed (the compiler's own checks need none of them).
set(fp_msrt "${CMAKE_BINARY_DIR}/msvc-runtime")
set(fp_msrt_stale FALSE)
if(NOT CMAKE_BINARY_DIR MATCHES "CMakeScratch|CMakeTmp")
  set(fp_msrt_stale TRUE)
  if(EXISTS "${fp_msrt}/fpmsrt.lib" AND EXISTS "${fp_msrt}/flags.txt")
    file(READ "${fp_msrt}/flags.txt" fp_old_flags)
    file(GLOB fp_msrt_inputs "${fp_msabi}/runtime/*" "${fp_msabi}/lib/*.def" "${CMAKE_CURRENT_LIST_FILE}")
    set(fp_msrt_stale FALSE)
    # The compile flags come into the cache once, when the folder is first configured.
    if(NOT fp_old_flags STREQUAL fp_flags)
      message(FATAL_ERROR "${CMAKE_BINARY_DIR} was configured with other flags (FP_MSVC_CRT): use a new build folder")
    endif()
    foreach(input ${fp_msrt_inputs})
      if("${input}" IS_NEWER_THAN "${fp_msrt}/fpmsrt.lib")
        set(fp_msrt_stale TRUE)
      endif()
    endforeach()
  endif()
endif()
if(fp_msrt_stale)
  file(REMOVE_RECURSE "${fp_msrt}")
  file(MAKE_DIRECTORY "${fp_msrt}")
  separate_arguments(fp_flag_list UNIX_COMMAND "${fp_flags}")
  set(fp_objects "")
  foreach(src module_init dll_start exe_start cxx_support)
    execute_process(COMMAND clang++ --target=${FP_MSVC_TARGET} -std=c++20 -O2 ${fp_flag_list}
                      -c "${fp_msabi}/runtime/${src}.cpp" -o "${fp_msrt}/${src}.obj"
                    RESULT_VARIABLE fp_rc)
    if(NOT fp_rc EQUAL 0)
      message(FATAL_ERROR "building ${src}.cpp of the Microsoft-ABI support library failed")
    endif()
    list(APPEND fp_objects "${fp_msrt}/${src}.obj")
  endforeach()
  foreach(def ${fp_crt} kernel32 ntdll winmm)
    execute_process(COMMAND llvm-dlltool -m i386 -k -d "${fp_msabi}/lib/${def}.def" -l "${fp_msrt}/${def}.lib"
                    RESULT_VARIABLE fp_rc)
    if(NOT fp_rc EQUAL 0)
      message(FATAL_ERROR "making the import library ${def}.lib failed")
    endif()
  endforeach()
  execute_process(COMMAND llvm-lib /out:${fp_msrt}/fpmsrt.lib ${fp_objects} RESULT_VARIABLE fp_rc)
  if(NOT fp_rc EQUAL 0)
    message(FATAL_ERROR "making fpmsrt.lib failed")
  endif()
  file(WRITE "${fp_msrt}/flags.txt" "${fp_flags}")
endif()

# Every module links the support library and the system DLLs' import libraries, as the Microsoft
# toolchain links its runtime, and nothing an object file asks for by name; other import
# libraries (winmm.lib) are found in the support folder.
set(fp_link "-Xlinker /nodefaultlib -Xlinker /libpath:${fp_msrt} -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${fp_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${fp_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${fp_link}")
set(fp_libs "")
foreach(lib fpmsrt ${fp_crt} kernel32 ntdll)
  string(APPEND fp_libs " \"${fp_msrt}/${lib}.lib\"")
endforeach()
set(CMAKE_C_STANDARD_LIBRARIES "${fp_libs}" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${fp_libs}" CACHE STRING "" FORCE)
# No C++ standard library here: the build makes the libraries, the stand-ins and the plug-ins.
set(FP_LIBRARIES_ONLY ON CACHE BOOL "" FORCE)

find_program(FP_WINE wine)
if(FP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FP_WINE})
endif()
