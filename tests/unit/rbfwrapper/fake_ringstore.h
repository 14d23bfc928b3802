// Controls of the test-only ring store (fake_ringstore.cpp): a library with
// the ring store's exports that answers with scripted values and records what
// it was called with, so the wrapper's conversions can be seen at the store.
#pragma once
#include <cstdint>

#include "ringstore.h"

struct FakeCall {
  char name[32];  // operation, e.g. "rsAddPacket"; empty before any call
  RsRing* handle;
  int32_t ints[5];       // int arguments in call order
  uint32_t u32s[2];      // 32-bit time arguments in call order
  const char* fileName;  // as passed (valid during the call only)
  int calls;             // operations called since the last reset
};

// Scripted answers: every status is `status`; the size, count, last extracted
// and times are `value` (a size as its low 16 bits). With `writeHandle`,
// create and open write the fake's own handle to the out argument. Read and
// find operations fill their buffer with 0x5A bytes, whatever the status.
typedef void (*FakeStoreScript)(RsStatus status, uint32_t value, int writeHandle);
typedef const FakeCall* (*FakeStoreLastCall)();
typedef RsRing* (*FakeStoreHandle)();
