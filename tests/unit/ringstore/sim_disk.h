// A disk in memory behind the ring store's file interface (StoreFile): it
// records every write, truncation and sync the store issues, builds the
// states a crash could leave from that record, and fails a chosen write or
// sync as a full or broken disk would.
//
// Crash models, for a cut after the first k recorded operations:
//  - process crash: every operation before the cut done, in order;
//  - power loss on a device (DeviceModel): the file as of the last completed
//    sync before the cut, and each sector written since then as it stood at
//    some moment of its own between that sync and the cut (writes to one
//    sector reach the disk in order; the disk takes sectors in any order).
//    A device that garbles a torn sector leaves one of those sectors, the one
//    it was writing when the power went, as random bytes, all zeros or all
//    ones instead (a sector that a write covered only in part, which the
//    device rewrites whole, half of the time). A file whose folder was not
//    synced since it was created is gone.
#pragma once
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace simdisk {

enum class Tear { OldOrNew, Garbled };

struct DeviceModel {
  uint32_t sector = 512;
  Tear tear = Tear::OldOrNew;
};

struct Op {
  enum Kind { Write, Truncate, Sync, FolderSync } kind;
  uint64_t offset = 0;  // Write: where; Truncate: the new size
  std::vector<uint8_t> bytes;
};

enum class Fault { None, NoSpace, IoError, ShortWrite };

struct File {
  std::vector<uint8_t> content;  // as the writing process sees it
  std::vector<Op> ops;           // since it was created
  bool exists = false;
};

// Files by path; a path names a file of this disk only.
File& file(const std::string& path);
bool exists(const std::string& path);
void install(const std::string& path, std::vector<uint8_t> content);  // a file with no history
void removeAll();

// Fails the n-th write or sync from now on (0: the next one) with `fault`;
// a short write stores part of its bytes first.
void failAfter(uint64_t n, Fault fault);
void clearFault();
bool faultFired();  // the armed fault happened
bool armedFaultIsShort();
bool armedFaultIsNoSpace();
uint64_t callsSoFar();  // writes and syncs issued since the disk began

// Crash states of one file's record, for cuts in rising order.
class CrashStates {
 public:
  explicit CrashStates(const File& f) : file_(f) {}
  // Advances to the cut after `k` operations (k never below the last one asked).
  void advanceTo(size_t k);
  std::vector<uint8_t> processCrash() const { return proc_; }
  // `present` false when the file would be gone.
  std::vector<uint8_t> powerLoss(std::mt19937& rng, const DeviceModel& device, bool* present) const;

 private:
  void apply(const Op& op);
  const File& file_;
  size_t done_ = 0;
  std::vector<uint8_t> proc_, synced_;
  bool folderSynced_ = false;
  std::vector<size_t> pending_;  // writes since the last sync, in order
};

}  // namespace simdisk
