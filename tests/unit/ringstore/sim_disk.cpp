#include "sim_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "store_file.h"

namespace simdisk {

namespace {
struct Disk {
  std::map<std::string, File> files;
  uint64_t calls = 0;
  uint64_t failAt = UINT64_MAX;
  Fault fault = Fault::None;
  bool fired = false;
};
Disk& disk() {
  static Disk d;
  return d;
}

// True when this write or sync is the one armed to fail.
bool failsNow() {
  Disk& d = disk();
  const bool fail = d.calls++ == d.failAt && d.fault != Fault::None;
  if (fail) d.fired = true;
  return fail;
}

void writeInto(std::vector<uint8_t>& content, uint64_t offset, const uint8_t* src, size_t n) {
  if (content.size() < offset + n) content.resize(offset + n, 0);
  std::memcpy(content.data() + offset, src, n);
}
}  // namespace

File& file(const std::string& path) { return disk().files[path]; }
bool exists(const std::string& path) {
  auto it = disk().files.find(path);
  return it != disk().files.end() && it->second.exists;
}
void install(const std::string& path, std::vector<uint8_t> content) {
  File& f = disk().files[path];
  f = File{};
  f.content = std::move(content);
  f.exists = true;
}
void removeAll() { disk().files.clear(); }

void failAfter(uint64_t n, Fault fault) {
  disk().failAt = disk().calls + n;
  disk().fault = fault;
  disk().fired = false;
}
void clearFault() {
  disk().failAt = UINT64_MAX;
  disk().fault = Fault::None;
}
bool faultFired() { return disk().fired; }
bool armedFaultIsShort() { return disk().fault == Fault::ShortWrite; }
bool armedFaultIsNoSpace() { return disk().fault == Fault::NoSpace; }
uint64_t callsSoFar() { return disk().calls; }

void CrashStates::apply(const Op& op) {
  switch (op.kind) {
    case Op::Write:
      writeInto(proc_, op.offset, op.bytes.data(), op.bytes.size());
      pending_.push_back(done_);
      break;
    case Op::Truncate:
      proc_.resize(op.offset, 0);
      break;
    case Op::Sync:
      synced_ = proc_;
      pending_.clear();
      break;
    case Op::FolderSync:
      folderSynced_ = true;
      break;
  }
}

void CrashStates::advanceTo(size_t k) {
  for (; done_ < k && done_ < file_.ops.size(); ++done_) apply(file_.ops[done_]);
}

std::vector<uint8_t> CrashStates::powerLoss(std::mt19937& rng, const DeviceModel& device, bool* present) const {
  *present = folderSynced_;
  const uint64_t unit = device.sector;
  // Per sector written since the sync: the writes to it, in order, and
  // whether one of them covered it only in part.
  std::map<uint64_t, std::vector<size_t>> sectors;
  std::vector<uint64_t> all;
  std::set<uint64_t> partialSet;
  for (size_t w : pending_) {
    const Op& op = file_.ops[w];
    const uint64_t end = op.offset + op.bytes.size();
    for (uint64_t s = op.offset / unit; s * unit < end; ++s) {
      auto& writes = sectors[s];
      if (writes.empty()) all.push_back(s);
      writes.push_back(w);
      if (op.offset > s * unit || end < (s + 1) * unit) partialSet.insert(s);
    }
  }
  const std::vector<uint64_t> partial(partialSet.begin(), partialSet.end());
  uint64_t garbled = UINT64_MAX;
  if (device.tear == Tear::Garbled && !all.empty()) {
    const auto& from = !partial.empty() && rng() % 2 == 0 ? partial : all;
    garbled = from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  }
  std::vector<uint8_t> out = synced_;
  for (const auto& [sector, writes] : sectors) {
    const size_t keep = std::uniform_int_distribution<size_t>(0, writes.size())(rng);
    const uint64_t lo = sector * unit, hi = lo + unit;
    for (size_t i = 0; i < keep; ++i) {
      const Op& w = file_.ops[writes[i]];
      const uint64_t from = std::max(lo, w.offset), to = std::min(hi, w.offset + w.bytes.size());
      writeInto(out, from, w.bytes.data() + (from - w.offset), static_cast<size_t>(to - from));
    }
    if (sector != garbled) continue;
    const int pattern = static_cast<int>(rng() % 3);  // random bytes, all zeros, all ones
    for (uint64_t at = lo; at < std::min<uint64_t>(hi, out.size()); ++at)
      out[at] = pattern == 0 ? static_cast<uint8_t>(rng()) : pattern == 1 ? 0x00 : 0xFF;
  }
  return out;
}

}  // namespace simdisk

// ---- the store's file interface on this disk -------------------------------

namespace ringstore {

namespace {
simdisk::File* fileOf(intptr_t handle) { return reinterpret_cast<simdisk::File*>(handle); }
}  // namespace

OpenError StoreFile::open(const char* path, OpenMode mode) {
  close();
  const bool there = simdisk::exists(path);
  if (mode == OpenMode::CreateNew && there) return OpenError::Exists;
  if ((mode == OpenMode::Existing || mode == OpenMode::ReadOnly) && !there) return OpenError::NotFound;
  simdisk::File& f = simdisk::file(path);
  if (mode == OpenMode::CreateNew || mode == OpenMode::CreateReplace) {
    f = simdisk::File{};
    f.exists = true;
  }
  handle_ = reinterpret_cast<intptr_t>(&f);
  return OpenError::None;
}

bool StoreFile::readAt(uint64_t offset, void* dst, size_t n) {
  const auto& c = fileOf(handle_)->content;
  if (offset + n > c.size()) return refuse("read", 0);
  std::memcpy(dst, c.data() + offset, n);
  return true;
}

bool StoreFile::writeAt(uint64_t offset, const void* src, size_t n) {
  simdisk::File& f = *fileOf(handle_);
  const auto* bytes = static_cast<const uint8_t*>(src);
  size_t stored = n;
  bool ok = true;
  if (simdisk::failsNow()) {
    // A full disk takes nothing, or (a short write) part of the bytes.
    stored = simdisk::armedFaultIsShort() ? n / 2 : 0;
    ok = false;
  }
  if (stored > 0) {
    f.ops.push_back({simdisk::Op::Write, offset, std::vector<uint8_t>(bytes, bytes + stored)});
    if (f.content.size() < offset + stored) f.content.resize(offset + stored, 0);
    std::memcpy(f.content.data() + offset, bytes, stored);
  }
  return ok || refuse("write", simdisk::armedFaultIsNoSpace() ? ENOSPC : EIO);
}

// The platform may store these through a mapping; what reaches the disk is
// the same bytes, recorded as a write.
bool StoreFile::writeHead(uint32_t offset, const void* src, size_t n) { return writeAt(offset, src, n); }

bool StoreFile::size(uint64_t* out) {
  *out = fileOf(handle_)->content.size();
  return true;
}

bool StoreFile::truncate(uint64_t size) {
  simdisk::File& f = *fileOf(handle_);
  f.ops.push_back({simdisk::Op::Truncate, size, {}});
  f.content.resize(size, 0);
  return true;
}

bool StoreFile::sync() {
  if (simdisk::failsNow()) return refuse("sync", EIO);  // and not a barrier: nothing is known to be on the disk
  fileOf(handle_)->ops.push_back({simdisk::Op::Sync, 0, {}});
  return true;
}

void StoreFile::startWriteback(uint64_t, uint64_t) {}  // a hint: nothing reaches the disk by it
void StoreFile::prefault(void*, size_t) {}  // memory, not the disk

void StoreFile::close() { handle_ = kClosed; }

bool StoreFile::remove(const char* path) {
  simdisk::file(path).exists = false;
  return true;
}

bool StoreFile::syncParent(const char* path) {
  if (simdisk::failsNow()) return refuseStatic("sync folder", EIO);
  simdisk::file(path).ops.push_back({simdisk::Op::FolderSync, 0, {}});
  return true;
}

}  // namespace ringstore
