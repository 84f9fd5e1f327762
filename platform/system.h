// The few operating-system services the libraries need: a millisecond clock, a directory search
// and a dynamic-library loader. platform/unix/ and platform/win32/ each implement this interface;
// the build picks one. Linked statically into each library and never exported.
#pragma once
#include <cstdint>
#include <cstdio>

// Milliseconds from an arbitrary start; wraps modulo 2^32.
uint32_t SysMilliseconds();
// Added to every clock reading, so that tests can put the clock anywhere (just after a wrap, say).
extern uint32_t SysClockOffset;

// Directory search in the current directory for names matching "*.EXT", without regard to case,
// in the order the directory yields them. SysFindFirst returns null when nothing matches;
// otherwise *name holds the first match until the next call on the same search.
struct SysFind;
SysFind* SysFindFirst(const char* pattern, const char** name);
bool SysFindNext(SysFind* find, const char** name);
void SysFindClose(SysFind* find);

// Dynamic libraries. A relative path, a bare file name included, is loaded from the current
// directory, never from the system's library path. SysGetSymbol maps the decorated plug-in entry name
// "?GetFunctionList@@YAKPAPAXPAJ@Z" to what this platform's compiler calls that function.
void* SysLoadLibrary(const char* path);
void* SysGetSymbol(void* module, const char* name);
void SysFreeLibrary(void* module);

// Files named by a caller or inside a stored file. SysOpenFile opens an existing file for reading
// ("rb") only when it is a regular file (on Windows, a disk file): a FIFO, a device, a socket or a
// directory gives null at once, without waiting for a writer and before any byte is read. With
// SYS_OPEN_ANY_CASE a name that does not exist as written is looked up part by part without
// regard to letter case, as the files' home platform finds it: each folder part and the last part
// that does not exist as written is matched in its folder, where exactly one match is taken and
// two or more names that differ only in case are refused rather than guessed between.
enum { SYS_OPEN_EXACT = 0, SYS_OPEN_ANY_CASE = 1 };
FILE* SysOpenFile(const char* path, int flags);
// Opens `path` as SysOpenFile does and reads up to `count` bytes at `offset` into `buffer` in one
// go, without a stream: the bytes read (fewer at the end of the file), or -1 when it does not
// open. `fileSize`, when given, receives the file's size (-1 when it does not open).
long long SysReadAt(const char* path, int flags, long long offset, void* buffer, size_t count, long long* fileSize);
// Opens `path` for writing ("wb"), emptied, only when it is a regular (disk) file or names nothing
// yet, which it then creates: a FIFO, a device or a folder gives null at once, before any byte is
// written and without waiting for a reader.
FILE* SysCreateFile(const char* path);
// Whether `path` names a regular (disk) file right now; checked before a library is loaded.
bool SysIsRegularFile(const char* path);
// The size in bytes of the file open as `file`, or -1 when the system cannot tell; asked of the
// open file, so it costs no seeking and leaves the stream where it was.
long long SysFileSize(FILE* file);
// What tells one state of a file's contents from another: which file it is (device and number),
// its size and the times its data and its entry last changed (in nanoseconds). A cache keeps what
// it read under the stamp and trusts it only while the file still shows the same one. False when
// the name is not a regular file, or where the system gives no file numbers (Windows).
struct SysFileStamp {
  uint64_t Device, Number;
  long long Size, Modified, Changed;
};
bool SysStampPath(const char* path, SysFileStamp* stamp);
bool SysStampFile(FILE* file, SysFileStamp* stamp);
bool SysSameStamp(const SysFileStamp& a, const SysFileStamp& b);
// Whether the stamp's times lie far enough in the past, by the file system's clock step, that any
// later change to the file must give it another stamp. A file changed within that step could be
// changed again with the same times, so what was read of it is not worth keeping.
bool SysStampSettled(const SysFileStamp& stamp);
