// The system headers of the Microsoft-ABI build, with one change: on 32-bit x86 they define eight
// 64-bit interlocked operations inline under names the compiler keeps for its own intrinsics.
#pragma once
#define _InterlockedAnd64 FpSysInterlockedAnd64
#define _InterlockedCompareExchangePointer FpSysInterlockedCompareExchangePointer
#define _InterlockedDecrement64 FpSysInterlockedDecrement64
#define _InterlockedExchangeAdd64 FpSysInterlockedExchangeAdd64
#define _InterlockedExchangePointer FpSysInterlockedExchangePointer
#define _InterlockedIncrement64 FpSysInterlockedIncrement64
#define _InterlockedOr64 FpSysInterlockedOr64
#define _InterlockedXor64 FpSysInterlockedXor64
#include_next <windows.h>
