// The ring store library: ring buffer files of packets, and the filling and
// freeing of Y-file header records. C calling convention; statuses are
// unsigned 16-bit, 0 for success.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#  if defined(RINGSTORE_BUILD)
#    define RINGSTORE_API __declspec(dllexport)
#  else
#    define RINGSTORE_API __declspec(dllimport)
#  endif
#else
#  define RINGSTORE_API __attribute__((visibility("default")))
#endif

typedef uint16_t RsStatus;

extern "C" {

// Frees a Y-file header record and every section it holds, whichever library
// allocated them through baseAlloc. A null record or null slots are fine.
RINGSTORE_API void rsReleaseYFileHeader(void* record);

}
