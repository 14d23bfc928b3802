// The Y-file header record as the YFile peer sees it: a record with default
// values, and reading and writing its fields by the field table
// (yfile_fields.h). No JVM needed; YFile.cpp is the JNI glue around it.
//
// Every function takes whatever address Java holds: a null record, or a
// record lacking the field's section, reads as "" or 0.0 and is not written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "basert.h"
#include "yfile_fields.h"

namespace yfile {

// A new record with the peer's defaults, every block from `alloc`. Null when
// any block cannot be had; the blocks already taken are released then.
void* newDefaultRecord(Allocator alloc = baseAlloc);

// Whether record is a live record that this system's builders or the ring
// store made: its top level and every section it holds are readable, and its
// file identification says "YFILE" (release wipes that). Java holds records
// as plain ints, so a stale or made-up one must be recognised before use.
bool isLiveRecord(const void* record);
// A live record whose top level and sections may also be written: what the
// setters and the release need, since a record in read-only memory reads
// like any other. Blocks that baseAlloc handed out are known to be readable
// and writable (a lookup, well under a microsecond); only the blocks of a
// record from elsewhere are asked of the operating system.
bool isWritableRecord(const void* record);

// A record that Java holds, checked as above and held for one native call:
// while this lives, a baseFree on another thread (a dispose) does not give
// the record's blocks from baseAlloc back to the heap, so what was checked
// stays true memory to read and write. record() is the record when it is
// live (and writable, for kWrite), else null.
class RecordUse {
 public:
  enum Need { kRead, kWrite };
  RecordUse(void* record, Need need);
  RecordUse(const RecordUse&) = delete;
  RecordUse& operator=(const RecordUse&) = delete;

  void* record() const { return record_; }

 private:
  static constexpr size_t kMaxBlocks = kSlotCount + 1;  // the top level and its sections
  // The blocks held so far; a member of its own, so that they are let go
  // also when a check throws (std::bad_alloc) before the constructor is done.
  struct Held {
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();
    const void* blocks[kMaxBlocks] = {};
    size_t count = 0;
  };
  Held held_;
  void* record_ = nullptr;
};

// The field's text, up to its first NUL or its width, NUL-terminated in
// out; "" when the field is absent.
void getText(const void* record, const Field& field, char (&out)[kMaxTextWidth + 1]);
// Bounded text copy of value into the field; a null value writes nothing.
void setText(void* record, const Field& field, const char* value);

// The stored float widened; 0.0 when absent.
double getFloat(const void* record, const Field& field);
// Stores value rounded to the nearest float.
void setFloat(void* record, const Field& field, double value);

// Station code (first 5 bytes of value) inside the station ID, blank fill of
// the ID, then the station name (bounded text copy of the whole value).
void setStationName(void* record, const char* value);
// Orientation (first 3 bytes of value) inside the station ID, then blank fill.
void setOrientation(void* record, const char* value);

}  // namespace yfile
