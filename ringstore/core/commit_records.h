// The commit protocol: which commit record of page 0 a commit goes to, and
// what the disk certainly holds. Its ordering rules, stated once here:
//
//  1. A commit's packets, their seals and index entries are written before
//     the commit record that names them; since version 3 the entries and
//     seals of its newest packets may follow in a later group write, synced
//     before a record says so (indexedSequence), and the record carries the
//     CRC of the seals of those not yet said so (deferredCrc).
//  2. The record of the last synced commit (the durable one) is not written
//     again until a newer commit is synced; since version 2, neither is the
//     other record of its sector, so a sector garbled by a power loss never
//     holds it (but for the first commit after an open, rule 6).
//  3. Since version 2 a commit never rewrites the record of the commit before
//     it: a write that fails half-done leaves that one whole.
//  4. A packet, and since version 3 its index entry and seal, are synced
//     before a later one takes its slot, as far as every record that may
//     hold says (Ring::writeBatch); at most kMaxUnsyncedPackets packets are
//     written between two syncs.
//  5. The seal table (and its copy) is written and synced, and a commit says
//     so, before the ring first takes a slot of its own packets.
//  6. An open that takes a close's record writes nothing (Ring::reload), and
//     that record may not be on the disk yet (a writer killed during its
//     close); the other sector holds, untouched since, the record the close
//     synced first, which names the same packets. Until the next sync the
//     commits go to the two records of the close's record's sector, in turn
//     from the one beside it (besideOpened), and either each is synced at
//     once or, since version 3, at most kPacketsAfterClose packets follow
//     the close's record: an open of such a record checks their slots. Any
//     other first write is a sync.
//
// Version 2 has four records, two per sector (sectors 5 and 6): commits go to
// the sector that does not hold the durable record, alternating between its
// two records. Version 1 has two, in one sector: commits go to the record
// that is not the durable one.
#pragma once
#include <cstdint>

#include "store_format.h"

namespace ringstore {

class CommitRecords {
 public:
  // The records of a file of `version`, the durable one being `durable`.
  void start(uint32_t version, int durable, uint64_t syncedSeq, bool clean, uint64_t indexedSeq) {
    count_ = version >= 2 ? 4 : 2;
    durable_ = last_ = durable;
    for (int i = 0; i < 4; ++i) {
      synced_[i] = indexed_[i] = 0;
      clean_[i] = false;
    }
    synced_[durable] = syncedSeq;
    indexed_[durable] = indexedSeq;
    clean_[durable] = clean;
  }
  // A new file: the first commit goes to record 0.
  void startNew(uint32_t version) { start(version, version >= 2 ? 3 : 1, 0, false, 0); }

  int next() const {
    if (count_ == 2) return durable_ ^ 1;
    const int first = durable_ < 2 ? 2 : 0;  // the other sector's records
    return last_ == first ? first + 1 : first;
  }
  // Rule 6: the records of the durable one's sector in turn, from the one
  // beside it (so that no commit rewrites the record of the one before).
  int besideOpened() const { return last_ == (durable_ ^ 1) ? durable_ : durable_ ^ 1; }
  // A commit was written into `record`.
  void wrote(int record, uint64_t syncedSeq, bool clean, uint64_t indexedSeq) {
    last_ = record;
    synced_[record] = syncedSeq;
    indexed_[record] = indexedSeq;
    clean_[record] = clean;
  }
  // Everything written so far is on the disk.
  void synced() { durable_ = last_; }

  bool lastIsDurable() const { return last_ == durable_; }
  bool durableIsClean() const { return clean_[durable_]; }
  uint64_t durableSynced() const { return synced_[durable_]; }    // its syncedSequence
  uint64_t durableIndexed() const { return indexed_[durable_]; }  // its indexedSequence (rule 4)

 private:
  int count_ = 4;
  int durable_ = 0;  // record that the last sync covered
  int last_ = 0;     // record of the last commit written
  uint64_t synced_[4] = {};
  uint64_t indexed_[4] = {};
  bool clean_[4] = {};  // the record says nothing was written after it
};

}  // namespace ringstore
