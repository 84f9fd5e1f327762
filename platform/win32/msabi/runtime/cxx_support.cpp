// What the compiler's C++ code expects besides the C runtime DLL: the forms of operator new and
// delete the DLL does not export (ucrtbase.dll exports none, msvcrt.dll the plain ones), std::nothrow, the marker of floating-point use, the table the
// run-time type records point to, and the processor features __builtin_cpu_supports reads.
#include <intrin.h>
#include <malloc.h>
#include <new>

extern "C" int _fltused = 0;

const std::nothrow_t std::nothrow{};

#include <stdlib.h>

#if defined(_UCRT)
// Null when memory runs out, as msvcrt.dll's: nothing here throws.
void* operator new(size_t size) { return malloc(size ? size : 1); }
void* operator new[](size_t size) { return malloc(size ? size : 1); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
#endif

// The C runtime's operator new returns null when memory runs out; nothing here throws.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return ::operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return ::operator new[](size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }
void operator delete(void* p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, size_t) noexcept { ::operator delete[](p); }

void* operator new(size_t size, std::align_val_t align) {
  return _aligned_malloc(size ? size : 1, static_cast<size_t>(align));
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return _aligned_malloc(size ? size : 1, static_cast<size_t>(align));
}
void operator delete(void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(p); }

// Each type record starts with a pointer to type_info's virtual table. The run-time cast compares
// records by their names and never calls through it; it only has to exist in every module.
extern "C" const void* const FpTypeInfoTable[2] __asm__("??_7type_info@@6B@") = {nullptr, nullptr};

// The layout __builtin_cpu_supports reads: vendor, type, subtype, then feature bits (AVX2 is 10).
struct ProcessorModel {
  unsigned Vendor, Type, Subtype, Features[1];
};
extern "C" ProcessorModel __cpu_model = {};

extern "C" __attribute__((target("xsave"))) int __cpu_indicator_init() {
  if (__cpu_model.Vendor) return 0;
  int r[4];
  __cpuid(r, 0);
  int top = r[0];
  __cpu_model.Vendor = 3;  // "other": only the feature bits are read
  if (top < 7) return 0;
  __cpuid(r, 1);
  bool osxsave = (r[2] >> 27) & 1, avx = (r[2] >> 28) & 1;
  // AVX2 needs the system to save the YMM registers (XCR0 bits 1 and 2).
  if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) return 0;
  __cpuidex(r, 7, 0);
  if ((r[1] >> 5) & 1) __cpu_model.Features[0] |= 1u << 10;
  return 0;
}
