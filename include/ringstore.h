// The ring store library: ring buffer files of packets, and the filling and
// freeing of Y-file header records. C calling convention; statuses are
// unsigned 16-bit, 0 for success. C99 or C++.
#pragma once
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(RINGSTORE_BUILD)
#define RINGSTORE_API __declspec(dllexport)
#else
#define RINGSTORE_API __declspec(dllimport)
#endif
#else
#define RINGSTORE_API __attribute__((visibility("default")))
#endif

typedef uint16_t RsStatus;

// Layout checks in C++, C11 and C99 (a negative array size where C has no static assertion).
#if defined(__cplusplus)
#define RS_LAYOUT_CHECK(condition, why) static_assert(condition, why)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RS_LAYOUT_CHECK(condition, why) _Static_assert(condition, why)
#else
#define RS_LAYOUT_NAME_AT(line) rsLayoutCheck##line
#define RS_LAYOUT_NAME(line) RS_LAYOUT_NAME_AT(line)
#define RS_LAYOUT_CHECK(condition, why) typedef char RS_LAYOUT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

// Statuses. Every operation returns one of these; nothing else.
#define RS_OK ((RsStatus)0)
#define RS_BAD_HANDLE ((RsStatus)1)    // handle 0, or not an open ring of this library; nothing touched
#define RS_BAD_ARGUMENT ((RsStatus)2)  // a null pointer, a value out of range, a malformed packet
#define RS_FULL ((RsStatus)3)          // the ring is full and wrapping is off
#define RS_NOT_FOUND ((RsStatus)4)     // no such packet, record or file; the end of a sequential read or search
#define RS_IO_ERROR ((RsStatus)5)      // the operating system refused a read, write, sync or open
#define RS_CORRUPT ((RsStatus)6)       // the file is not a ring of this library, or is damaged
#define RS_NO_MEMORY ((RsStatus)7)     // an allocation failed

// Sizes of what the buffers of the operations hold.
#define RS_PACKET_SIZE UINT32_C(4096)             // one packet: one XBlock (64-byte header, 63 Steim-1 frames)
#define RS_SOH_LABEL_SIZE UINT32_C(32)            // one SOH label: text, NUL-padded
#define RS_SOH_CAL_SIZE UINT32_C(128)             // one calibration record: RsCalRecord below
#define RS_MAX_SOH_LABELS UINT32_C(16)            // SOH label slots a ring can have
#define RS_MAX_SOH_CALS UINT32_C(8)               // calibration records a ring can keep
#define RS_MAX_PACKETS UINT32_C(523000)           // capacity limit: every packet must lie below 2^31 in the file
#define RS_MAX_SAMPLES_PER_PACKET UINT32_C(3772)  // what 63 Steim-1 frames can hold

// Options of rsCreateRingBuffer (last argument), combined with |.
#define RS_CREATE_WRAP INT32_C(1)     // when full, a new packet replaces the oldest (else RS_FULL)
#define RS_CREATE_REPLACE INT32_C(2)  // an existing file of that name is replaced (else RS_BAD_ARGUMENT)

// The handle of one open ring. The library owns it; callers may read the four
// public fields, which describe the packets that are safely in the file
// (committed): slots run from 0 to maxEntry, the oldest packet is in slot
// oldestEntry and the newest in newestEntry (both 0 when the ring is empty);
// every packet carries a sequence number, 1 for the first packet ever stored,
// rising by one per packet, never reused (also not after a reset);
// newestSequence is that of the newest packet, 0 when none was ever stored.
typedef struct RsRing {
  uint32_t libraryFields[8];  // private to the library
  uint32_t maxEntry;
  uint32_t oldestEntry;
  uint32_t newestEntry;
  uint32_t newestSequence;
} RsRing;
RS_LAYOUT_CHECK(offsetof(RsRing, maxEntry) == 32, "public fields lie behind 32 bytes of library fields");
RS_LAYOUT_CHECK(offsetof(RsRing, oldestEntry) == 36 && offsetof(RsRing, newestEntry) == 40 &&
                    offsetof(RsRing, newestSequence) == 44 && sizeof(RsRing) == 48,
                "public fields are consecutive u32");

// A calibration record as rsAddSohCal takes it and rsReadSohCal gives it
// (RS_SOH_CAL_SIZE bytes, little-endian, packed). The newest record also
// describes the sensor in the file header (sensor type, sensitivity and its
// frequency and units, response name, position), and so in the Y-file header.
#pragma pack(push, 1)
typedef struct RsCalRecord {
  uint32_t time;              // seconds since 1970 (UTC) from which the values hold
  float sensitivity;          // counts per unit of sensitivityUnits
  float sensitivityFreq;      // Hz at which the sensitivity was measured
  float latitude;             // degrees
  float longitude;            // degrees
  float elevation;            // metres
  char responseName[4];       // base name of the response file, NUL-padded
  char sensorType[28];        // zero-terminated text
  char sensitivityUnits[20];  // NUL-padded text, up to 20 bytes
  char comment[52];           // free text, zero-terminated; kept, not interpreted
} RsCalRecord;
#pragma pack(pop)
RS_LAYOUT_CHECK(sizeof(RsCalRecord) == RS_SOH_CAL_SIZE, "calibration record size");

// Packets. A packet is an XBlock: bytes 8-19 of its header carry station (5),
// location (2), channel (3) and network (2) codes, blank- or NUL-padded (all NUL:
// none), dStartTime at 20 (seconds since 1970), usNumberOfSamples at 30
// (0 to RS_MAX_SAMPLES_PER_PACKET), sSampleRate at 32 (samples per second; a
// negative value -n means one sample every n seconds), dEndTime at 50. The
// store files a packet under the whole seconds of its start time; the file
// header's station, sample rate, start time and sample count follow the
// packets the ring holds. Packets are kept in the order they were stored.

#ifdef __cplusplus
extern "C" {
#endif

// The library's version, "MAJOR.MINOR.PATCH" (static text).
RINGSTORE_API const char* rsVersion(void);

// What `status` means, in a few words of English (static text; "unknown
// status" for a value that is none of the RS_* statuses).
RINGSTORE_API const char* rsStatusText(RsStatus status);

// The operation that the operating system refused last in this process (on
// any thread; "open", "read", "write", "size", "truncate", "sync", "sync
// folder", "remove"; static text) and its error number (errno; GetLastError
// on Windows; 0 where it gave none, such as a read behind the end of the
// file): what lies behind an RS_IO_ERROR. *operation NULL and *systemError 0
// when nothing was refused yet. Null arguments are fine.
RINGSTORE_API void rsLastSystemError(const char** operation, int32_t* systemError);

// Creates the ring buffer file `fileName` and opens it. `capacity`: packets the
// ring holds, 1 to RS_MAX_PACKETS. `packetSize`: bytes per packet, 0 or
// RS_PACKET_SIZE. `sohLabels`: SOH label slots, 0 to RS_MAX_SOH_LABELS.
// `sohCals`: calibration records kept, 0 to RS_MAX_SOH_CALS (the oldest goes
// when a new one arrives). `options`: RS_CREATE_* flags. On RS_OK *out is the
// new handle; on failure *out is left as it was and no file stays behind.
RINGSTORE_API RsStatus rsCreateRingBuffer(const char* fileName, int32_t capacity, int32_t packetSize, int32_t sohLabels,
                                          int32_t sohCals, RsRing** out, int32_t options);

// Opens an existing ring buffer file for reading and writing. `mode`: 0 opens it
// as it is; 1 also empties it (as rsResetRingBuffer). A file left by a writer
// that was killed is opened as of its last completed commit. On RS_OK *out is
// the new handle; on failure *out is left as it was.
RINGSTORE_API RsStatus rsOpenRingBuffer(const char* fileName, RsRing** out, int32_t mode);

// Writes out both buffers, syncs the file to disk, closes it and frees the
// handle (also when writing failed: then the status tells, and what the
// buffers held is lost). The handle is dead afterwards.
RINGSTORE_API RsStatus rsCloseRingBuffer(RsRing* ring);

// Empties the ring: drops every packet and whatever the buffers hold. SOH labels,
// calibration records and the sequence numbering stay. Durable on return.
RINGSTORE_API RsStatus rsResetRingBuffer(RsRing* ring);

// Reloads the ring's state from its file (info record, index), checking it
// again; buffered packets stay buffered. RS_CORRUPT when the file no longer checks.
RINGSTORE_API RsStatus rsReadInfo(RsRing* ring);

// What the last open or rsReadInfo of the ring found in its file: the commit
// record it took, and how many of the packets that record names it cut at
// the newest and at the oldest end, and why (RS_CUT_* bits).
typedef struct RsRecovery {
  int32_t record;           // commit record taken: 0 to records - 1
  uint32_t records;         // commit records of the file's layout (4; 2 in files of version 1)
  uint32_t recordsValid;    // of them, those that checked
  uint32_t newerSkipped;    // valid records newer than the one taken, whose packets damage emptied
  uint32_t cutNewest;       // packets cut at the newest end
  uint32_t cutOldest;       // packets cut at the oldest end
  uint32_t reasons;         // RS_CUT_* bits; 0: nothing cut
  uint32_t entriesRebuilt;  // index entries rebuilt from their packets (a garbled sector, or not yet written)
  uint32_t identityRebuilt; // 1: the identity record was garbled and written again from the commit records
} RsRecovery;
#define RS_CUT_UNSYNCED_TORN 1u   // packets written after the record's last sync did not match it (newest end)
#define RS_CUT_NEWEST_DAMAGED 2u  // the newest packet did not match the record's CRC of it (newest end)
#define RS_CUT_SLOTS_TAKEN 4u     // the oldest packets' slots were taken by later writes (oldest end)
#define RS_CUT_STALE_ENTRY 8u     // an index entry of a synced packet names another: damage (oldest end)
#define RS_CUT_OLDER_RECORD 16u   // damage emptied the newer records' packets: an older record was taken

// Fills *out. RS_BAD_HANDLE, RS_BAD_ARGUMENT for a null out.
RINGSTORE_API RsStatus rsGetRecovery(RsRing* ring, RsRecovery* out);
// What one RS_CUT_* bit means (static text; "unknown reason" for anything else).
RINGSTORE_API const char* rsCutReasonText(uint32_t reason);

// RS_PACKET_SIZE, or 0 for a bad handle.
RINGSTORE_API uint16_t rsGetPacketSize(RsRing* ring);
// Packets in the ring (committed; not counting buffered ones), or 0.
RINGSTORE_API uint32_t rsGetPacketCount(RsRing* ring);
// Slot of the packet that the last read or find delivered; 0xFFFFFFFF when none.
RINGSTORE_API uint32_t rsGetLastExtracted(RsRing* ring);
// Start time in whole seconds of the oldest packet (ulStartTime of the file
// header), or 0 for an empty ring or a bad handle.
RINGSTORE_API uint32_t rsGetStartTime(RsRing* ring);

// `flag` 1: when full, a new packet replaces the oldest; 0: adds fail with
// RS_FULL. Any other value: RS_BAD_ARGUMENT. Kept in the file.
RINGSTORE_API RsStatus rsSetWrap(RsRing* ring, int32_t flag);

// Append buffer: `packets` (0 to 1024) packets are collected in memory and
// written out together when the buffer is full, on rsFlushAppendBuffer and on
// close; 0 writes every packet at once (the default). A packet is in the file,
// safe from a crash of this process, once it is written out; a buffered one
// is not. `syncEach` 1: every write-out is also synced to disk (safe from a
// power failure; slow); 0: only flush and close sync. Pending packets are
// written out first.
RINGSTORE_API RsStatus rsSetAppendBuffer(RsRing* ring, int32_t packets, int32_t syncEach);
// Insert buffer for late packets (rsInsertPacket): `packets` 0 to 1024, as above.
RINGSTORE_API RsStatus rsSetInsertBuffer(RsRing* ring, int32_t packets);
// Writes out what the append buffer holds and syncs the file to disk: on
// RS_OK every packet added before is durable.
RINGSTORE_API RsStatus rsFlushAppendBuffer(RsRing* ring);
// The same for the insert buffer.
RINGSTORE_API RsStatus rsFlushInsertBuffer(RsRing* ring);
// Read-ahead of rsReadNextPacket: up to `packets` (0 to 1024) following packets
// are read from the file in one go; 0 reads one at a time.
RINGSTORE_API RsStatus rsSetReadBuffer(RsRing* ring, int32_t packets);
// Index entries read from the file per read when the whole index is read (an
// open or rsReadInfo that checks it whole, the first find with a late packet
// in the ring): 0 (the default, 65536) or 512 to 1048576.
RINGSTORE_API RsStatus rsSetIndexBuffer(RsRing* ring, int32_t entries);

// Adds a packet (RS_PACKET_SIZE bytes, read only) behind the newest one.
// RS_OK: written out (or buffered, see rsSetAppendBuffer). RS_FULL: full with
// wrapping off. RS_BAD_ARGUMENT: sample count above RS_MAX_SAMPLES_PER_PACKET
// or a start time that is not a number.
RINGSTORE_API RsStatus rsAddPacket(RsRing* ring, const uint8_t* packet);

// Adds a late packet: one whose time lies before the newest packet's (sent
// again after a telemetry gap, say). It is stored behind the newest packet,
// nothing stored moves, and finds by time still deliver it within its window.
// `maxLateSeconds`: a packet starting more than this many seconds before the
// newest one is refused with RS_BAD_ARGUMENT (a broken clock); 0: any age.
// Buffered by the insert buffer; otherwise as rsAddPacket.
RINGSTORE_API RsStatus rsInsertPacket(RsRing* ring, const uint8_t* packet, int32_t maxLateSeconds);

// Reads the packet in slot `entry` (0 to maxEntry) into `packet`
// (RS_PACKET_SIZE bytes). RS_NOT_FOUND when the slot holds no packet.
RINGSTORE_API RsStatus rsReadPacket(RsRing* ring, uint8_t* packet, int32_t entry);
// Reads the packet after the last one delivered (the oldest when none was, or
// when that one was dropped since). RS_NOT_FOUND behind the newest packet.
RINGSTORE_API RsStatus rsReadNextPacket(RsRing* ring, uint8_t* packet);

// Finds the first packet, oldest first, that holds samples between `fromTime`
// and `toTime` (seconds since 1970, both included) and reads it into `packet`:
// the packet in which fromTime falls, or else the first one starting after
// it, provided it starts by toTime. Binary search of the index. RS_NOT_FOUND
// when none; RS_BAD_ARGUMENT when fromTime > toTime.
RINGSTORE_API RsStatus rsFindFirstPacket(RsRing* ring, uint8_t* packet, uint32_t fromTime, uint32_t toTime);
// The next packet of that window behind the last one delivered (late packets
// stored after the window's end come last). RS_NOT_FOUND when there are no more.
RINGSTORE_API RsStatus rsFindNextPacket(RsRing* ring, uint8_t* packet, uint32_t fromTime, uint32_t toTime);

// Start time in whole seconds under which the packet in slot `entry` is
// indexed, written to *time. RS_NOT_FOUND (and *time untouched) for an empty slot.
RINGSTORE_API RsStatus rsGetIndexTime(RsRing* ring, int32_t entry, uint32_t* time);

// SOH label `channel` (0 to the ring's label slots - 1): RS_SOH_LABEL_SIZE
// bytes naming a state-of-health channel, e.g. "battery voltage [V]". Add
// replaces the label; read gives RS_NOT_FOUND for a channel never labelled.
RINGSTORE_API RsStatus rsAddSohLabel(RsRing* ring, int32_t channel, const uint8_t* label);
RINGSTORE_API RsStatus rsReadSohLabel(RsRing* ring, int32_t channel, uint8_t* label);
// Calibration records (RsCalRecord, RS_SOH_CAL_SIZE bytes). Add keeps the newest
// sohCals records and puts the record's sensor description into the file header.
RINGSTORE_API RsStatus rsAddSohCal(RsRing* ring, const uint8_t* record);
// `age` 0 reads the newest record, 1 the one before, and so on; RS_NOT_FOUND
// behind the oldest kept.
RINGSTORE_API RsStatus rsReadSohCal(RsRing* ring, int32_t age, uint8_t* record);

// Fills the Y-file header record `record` (a bare 52-byte top-level block from
// baseAlloc, not cleared) with its seven sections, each from baseAlloc, from
// the ring's file header. On failure the record holds only null slots and the
// sections that were made, fit for rsReleaseYFileHeader.
RINGSTORE_API RsStatus rsReadYFileHeader(RsRing* ring, void* record);

// Frees a Y-file header record and every section it holds, whichever library
// allocated them through baseAlloc. A null record or null slots are fine.
RINGSTORE_API void rsReleaseYFileHeader(void* record);

// ---- Following a ring beside its writer ----------------------------------
// A read-only view of a ring buffer file that another process (or handle)
// keeps writing. It takes no lock and never writes; it delivers a packet only
// when the packet checks against what the writer committed and was still
// committed after it had been read, so a slot that the writer overwrites
// meanwhile is never delivered.
typedef struct RsFollower RsFollower;

// Opens `fileName` for following. RS_NOT_FOUND: no such file; RS_CORRUPT: not
// a ring of this library. On RS_OK *out is the new follower.
RINGSTORE_API RsStatus rsFollowRingBuffer(const char* fileName, RsFollower** out);
// Rereads what the writer has committed: the sequence numbers of the oldest
// packet held (0 when the ring is empty) and of the newest ever stored (0
// when none was). The newest never goes below one reported before unless the
// ring was made anew at its path, reset, or cut by a writer's reopen.
// RS_CORRUPT when no commit checks just now (try again).
RINGSTORE_API RsStatus rsFollowerRefresh(RsFollower* follower, uint32_t* oldest, uint32_t* newest);
// Reads the packet with sequence number `sequence` (RS_PACKET_SIZE bytes).
// RS_NOT_FOUND when the ring does not hold it (not yet written, or dropped
// before or while it was read); RS_CORRUPT when what the slot holds does not
// check.
RINGSTORE_API RsStatus rsFollowerRead(RsFollower* follower, uint32_t sequence, uint8_t* packet);
// Start time in whole seconds under which packet `sequence` is indexed (as
// the writer filed it; not checked against the packet). RS_NOT_FOUND as above.
RINGSTORE_API RsStatus rsFollowerIndexTime(RsFollower* follower, uint32_t sequence, uint32_t* time);
// What an open for writing of the follower's file would find in it now, as
// rsGetRecovery tells after such an open: the commit record it would take,
// the packets it would cut at each end and why. Computed by the same steps,
// reading only: nothing is repaired or written (an inspector's question of a
// damaged file). RS_CORRUPT, RS_IO_ERROR or RS_NO_MEMORY when that open would
// fail so; RS_BAD_ARGUMENT for a null argument. Every index entry is read:
// damage that an open finds only where a read or find touches the index is
// told here at once (rsGetRecovery tells it once found). Meant for a file at rest:
// beside a writer at work the answer may describe a commit already replaced.
RINGSTORE_API RsStatus rsFollowerGetRecovery(RsFollower* follower, RsRecovery* out);
// Closes the file and frees the follower. A null follower is fine.
RINGSTORE_API void rsFollowerClose(RsFollower* follower);
#ifdef __cplusplus
}
#endif
