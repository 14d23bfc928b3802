// The maker's base library: the one allocator that every block of a Y-file
// header record comes from, so that a record made in one library can be freed
// in another. C99 or C++.
#pragma once
#include <stdint.h>

#if defined(_WIN32)
#if defined(BASERT_BUILD)
#define BASERT_API __declspec(dllexport)
#else
#define BASERT_API __declspec(dllimport)
#endif
#else
#define BASERT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
// A writable block of at least `size` bytes, or null. `line` and `file` name
// the calling statement; they are kept for diagnostics only.
BASERT_API void* baseAlloc(int32_t size, int32_t line, const char* file);
// Frees a block from baseAlloc; null, or any address that is no live block
// of baseAlloc (freed before, or never handed out), is left alone. A block in
// use (baseBlockUse) is no live block from here on, but goes back to the heap
// only when its last use ends.
BASERT_API void baseFree(void* block);
// The size asked for when block is the start of a live block of baseAlloc
// (writable memory until baseFree), else -1. Never reads the memory at block.
BASERT_API int32_t baseBlockSize(const void* block);
// baseBlockSize, and when that is not negative one use of the block: it
// stays writable memory, even through a baseFree on another thread, until
// the matching baseBlockEndUse. For one call that follows an address Java
// holds. BASE_FREED_BLOCK instead of -1 where baseAlloc handed out a block
// that baseFree has taken back since (and baseAlloc has not handed out the
// address again): the address of no record, whatever the memory there reads like.
BASERT_API int32_t baseBlockUse(const void* block);
#define BASE_FREED_BLOCK (-2)
// Ends one use from baseBlockUse (of a block it gave a size for).
BASERT_API void baseBlockEndUse(const void* block);
#ifdef __cplusplus
}
#endif

// Allocates through baseAlloc with the caller's source position.
#define BASE_ALLOC(size) baseAlloc((size), __LINE__, __FILE__)
