// The Y-file header record as the YFile peer sees it: a record with default
// values, and reading and writing its fields by the field table
// (yfile_fields.h). No JVM needed; YFile.cpp is the JNI glue around it.
//
// Every function takes whatever address Java holds: a null record, or a
// record lacking the field's section, reads as "" or 0.0 and is not written.
#pragma once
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
