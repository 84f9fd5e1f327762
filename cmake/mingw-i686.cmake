# Cross build for 32-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-i686).
#   cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# Test programs run through Wine when it is installed (ctest uses the emulator below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FP_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model of GCC 12 lacks.
set(CMAKE_C_COMPILER ${FP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic, not the x87 stack, so that floating-point results (and so the frames) are
# bit-identical to the 64-bit and -m32 Linux builds.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The compiler's run-time support (libgcc, libstdc++, winpthread) goes into each DLL and program,
# so that they need nothing but the system's own DLLs and each other.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

find_program(FP_WINE wine)
if(FP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FP_WINE})
endif()
