// A disk in memory behind the ring store's file interface (StoreFile): it
// records every write, truncation and sync the store issues, builds the
// states a crash could leave from that record, and fails a chosen write or
// sync as a full or broken disk would.
//
// Crash models, for a cut after the first k recorded operations:
//  - process crash: every operation before the cut done, in order;
//  - power loss: the file as of the last completed sync before the cut, and
//    each 512-byte sector written since then as it stood at some moment of
//    its own between that sync and the cut (writes to one sector reach the
//    disk in order; the disk takes sectors in any order). A file whose
//    folder was not synced since it was created is gone.
#pragma once
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace simdisk {

constexpr uint32_t kSector = 512;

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
uint64_t callsSoFar();  // writes and syncs issued since the disk began

// Crash states of one file's record, for cuts in rising order.
class CrashStates {
 public:
  explicit CrashStates(const File& f) : file_(f) {}
  // Advances to the cut after `k` operations (k never below the last one asked).
  void advanceTo(size_t k);
  std::vector<uint8_t> processCrash() const { return proc_; }
  // Empty optional-like: `present` false when the file would be gone.
  std::vector<uint8_t> powerLoss(std::mt19937& rng, bool* present) const;

 private:
  void apply(const Op& op);
  const File& file_;
  size_t done_ = 0;
  std::vector<uint8_t> proc_, synced_;
  bool folderSynced_ = false;
  // Per sector written since the last sync: the writes to it, in order.
  std::map<uint64_t, std::vector<size_t>> pending_;
};

}  // namespace simdisk
