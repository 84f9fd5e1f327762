# The WebAssembly build (emcmake cmake -S . -B build/wasm): Fluxpaint with its PCX decoder and
# value types, the studio page's module, and the Fluxpaint test suite run under node. Everything
# links statically; there are no plug-ins and no dynamic loading here.
# The SSE2 intrinsics of the fast paths compile to WebAssembly SIMD. Without it the build runs
# in browsers that lack SIMD, on the portable paths.
option(FP_WEB_SIMD "Use WebAssembly SIMD" ON)
if(FP_WEB_SIMD)
  add_compile_options(-msse2 -msimd128)
endif()

set(fp_web_include $<BUILD_INTERFACE:${FP_INCLUDE_ROOT}>)

add_library(RivuVO STATIC platform/value_types.cpp)
target_compile_definitions(RivuVO PRIVATE VALUETYPES_BUILD)
add_library(DuviRO STATIC platform/utility.cpp)
target_compile_definitions(DuviRO PRIVATE UTILITY_BUILD)
target_link_libraries(DuviRO PUBLIC RivuVO)
add_library(fpsystem STATIC platform/web/system.cpp platform/unix/files.cpp)
foreach(t RivuVO DuviRO fpsystem)
  target_include_directories(${t} PUBLIC ${fp_web_include})
endforeach()

add_library(fluxpaint_static STATIC fluxpaint/animated_texture.cpp fluxpaint/water_texture.cpp fluxpaint/pal_texture.cpp)
target_compile_definitions(fluxpaint_static PUBLIC FLUXPAINT_STATIC)
target_include_directories(fluxpaint_static PUBLIC ${fp_web_include})
target_link_libraries(fluxpaint_static PUBLIC RivuVO DuviRO fpsystem)

# The page's module and the page itself, together in studio/ so that a plain file server can
# serve the folder as it stands.
set(fp_studio_out ${CMAKE_BINARY_DIR}/studio)
set(fp_studio_exports StudioInit StudioLoad StudioRestartRandom StudioPictureFolder StudioReason StudioStopped StudioStoppedLine
    StudioStoppedColumn StudioPicture
    StudioWidth StudioHeight StudioSpeed StudioType StudioFrame StudioDraw StudioPixels StudioFrameHash
    StudioRgba StudioPalette StudioEmitters malloc free)
list(TRANSFORM fp_studio_exports PREPEND "_")
string(REPLACE ";" "," fp_studio_exports "${fp_studio_exports}")
add_executable(fluxpaint_web tools/studio/studio_module.cpp tools/common/texture_diagnosis.cpp)
target_include_directories(fluxpaint_web PRIVATE ${PROJECT_SOURCE_DIR}/tools/common)
target_link_libraries(fluxpaint_web PRIVATE fluxpaint_static)
set_target_properties(fluxpaint_web PROPERTIES OUTPUT_NAME fluxpaint RUNTIME_OUTPUT_DIRECTORY ${fp_studio_out})
target_link_options(fluxpaint_web PRIVATE -sENVIRONMENT=web -sMODULARIZE=1 -sEXPORT_NAME=createFluxpaint
  -sFORCE_FILESYSTEM=1 -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=${fp_studio_exports}
  -sEXPORTED_RUNTIME_METHODS=FS,ccall,cwrap,UTF8ToString)
file(GLOB fp_studio_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/studio/*.html
     ${PROJECT_SOURCE_DIR}/tools/studio/*.css ${PROJECT_SOURCE_DIR}/tools/studio/*.js)
set(fp_studio_copies)
foreach(src ${fp_studio_page})
  get_filename_component(name ${src} NAME)
  add_custom_command(OUTPUT ${fp_studio_out}/${name} COMMAND ${CMAKE_COMMAND} -E copy ${src} ${fp_studio_out}/${name}
                     DEPENDS ${src})
  list(APPEND fp_studio_copies ${fp_studio_out}/${name})
endforeach()
add_custom_target(studio_page ALL DEPENDS ${fp_studio_copies})

if(FP_BUILD_TESTS)
  enable_testing()
  find_program(FP_NODE NAMES node nodejs REQUIRED)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # NODERAWFS gives the tests the machine's files; node's own fetch cannot load a local .wasm,
  # so it is switched off and the module reads the file instead.
  set(fp_web_test_links -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1)
  file(GLOB fluxpaint_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fluxpaint/*.cpp)
  file(GLOB studio_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/studio/*.cpp)
  set(fluxpaint_srcs ${fluxpaint_srcs} ${PROJECT_SOURCE_DIR}/tests/platform/test_image.cpp
      ${PROJECT_SOURCE_DIR}/tests/support/test_watchdog.cpp)
  set(studio_srcs ${studio_srcs} ${PROJECT_SOURCE_DIR}/tools/studio/studio_module.cpp
      ${PROJECT_SOURCE_DIR}/tools/common/texture_diagnosis.cpp ${PROJECT_SOURCE_DIR}/tests/support/test_watchdog.cpp)
  foreach(suite fluxpaint studio)
    add_executable(${suite}_wasm_tests ${${suite}_srcs})
    target_include_directories(${suite}_wasm_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${FP_INCLUDE_ROOT}
                               ${PROJECT_SOURCE_DIR}/tools/common)
    target_link_libraries(${suite}_wasm_tests PRIVATE fluxpaint_static GTest::gmock GTest::gtest_main)
    target_compile_definitions(${suite}_wasm_tests PRIVATE FP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               FP_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_link_options(${suite}_wasm_tests PRIVATE ${fp_web_test_links})
    add_test(NAME ${suite}_wasm_tests COMMAND ${FP_NODE} --no-experimental-fetch $<TARGET_FILE:${suite}_wasm_tests>)
  endforeach()
endif()
