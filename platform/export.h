// Export and import markers for the shared libraries. The one header besides the platform layer
// that may test which platform it is built for.
#pragma once

#if defined(_WIN32)
#define FP_DLL_EXPORT __declspec(dllexport)
#define FP_DLL_IMPORT __declspec(dllimport)
#else
#define FP_DLL_EXPORT __attribute__((visibility("default")))
#define FP_DLL_IMPORT __attribute__((visibility("default")))
#endif

// <NAME>_BUILD is set while a library's own sources compile; <NAME>_STATIC when a program links
// the library's static archive (the tests do).
#if defined(FLUXPAINT_STATIC)
#define FLUXPAINT_API
#elif defined(FLUXPAINT_BUILD)
#define FLUXPAINT_API FP_DLL_EXPORT
#else
#define FLUXPAINT_API FP_DLL_IMPORT
#endif

#if defined(STAGEWIRE_STATIC)
#define STAGEWIRE_API
#elif defined(STAGEWIRE_BUILD)
#define STAGEWIRE_API FP_DLL_EXPORT
#else
#define STAGEWIRE_API FP_DLL_IMPORT
#endif

#if defined(VALUETYPES_BUILD)
#define VALUETYPES_API FP_DLL_EXPORT
#else
#define VALUETYPES_API FP_DLL_IMPORT
#endif

#if defined(UTILITY_BUILD)
#define UTILITY_API FP_DLL_EXPORT
#else
#define UTILITY_API FP_DLL_IMPORT
#endif

#if defined(ENGINE_BUILD)
#define ENGINE_API FP_DLL_EXPORT
#else
#define ENGINE_API FP_DLL_IMPORT
#endif

// What a plug-in function library exports.
#define DLR_API FP_DLL_EXPORT
