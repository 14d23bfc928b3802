// Page 0's writes (StoreFile::writeHead): through a shared mapping of the
// first page where the file system cannot fail a store into it (ext4,
// tmpfs), once a sync has put the page on the disk; by writeAt anywhere
// else, after a failed mapping and on Windows. Either way every reader sees
// the bytes at once, and a reopen finds them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "native_library.h"
#include "packets.h"
#include "ring.h"
#include "store_file.h"

namespace {

using ringstore::OpenError;
using ringstore::OpenMode;
using ringstore::StoreFile;
constexpr uint32_t kHead = StoreFile::kHeadBytes;

// A folder of the test's own, removed with what it holds.
struct Folder {
  const std::string path = testsupport::tempDir("head-page");
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Leaves the hooks as it found them (none set).
struct Hooks {
  StoreFile::HeadMappingHooks& h = StoreFile::headMappingHooks();
  ~Hooks() { h = {}; }
};

// The file's bytes as a reader beside the writer reads them, by a handle of its own.
std::vector<uint8_t> readBack(const std::string& path, uint64_t offset, size_t n) {
  StoreFile reader;
  std::vector<uint8_t> out(n);
  if (reader.open(path.c_str(), OpenMode::ReadOnly) != OpenError::None || !reader.readAt(offset, out.data(), n))
    out.clear();
  return out;
}

std::vector<uint8_t> bytesOf(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// n writes into the head.
void writeHeadTimes(StoreFile& f, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(f.writeHead(0, "first", 5));
}

// A file of two pages whose first page was written often enough and
// synced: writeHead decides its way at that sync, not before.
void makeSynced(StoreFile& f, const std::string& path) {
  ASSERT_EQ(f.open(path.c_str(), OpenMode::CreateNew), OpenError::None);
  ASSERT_TRUE(f.truncate(2 * kHead));
  writeHeadTimes(f, StoreFile::kHeadWritesBeforeMapping - 1);
  ASSERT_TRUE(f.sync());
  EXPECT_FALSE(f.headMapped()) << "mapped after fewer writes than a mapping is worth";
  writeHeadTimes(f, 1);
  EXPECT_FALSE(f.headMapped()) << "mapped before a sync put the page on the disk";
  ASSERT_TRUE(f.sync());
}

// Writes through the head, checks a reader sees them at once, syncs, and
// checks a reopen finds them.
void expectWritesReachTheFile(StoreFile& f, const std::string& path) {
  const auto a = bytesOf("header bytes"), b = bytesOf("a commit record");
  ASSERT_TRUE(f.writeHead(0, a.data(), a.size()));
  ASSERT_TRUE(f.writeHead(2560, b.data(), b.size()));
  EXPECT_EQ(readBack(path, 0, a.size()), a);
  EXPECT_EQ(readBack(path, 2560, b.size()), b);
  ASSERT_TRUE(f.sync());
  f.close();
  EXPECT_EQ(readBack(path, 2560, b.size()), b);
  uint64_t size = 0;
  ASSERT_EQ(f.open(path.c_str(), OpenMode::Existing), OpenError::None);
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 2 * kHead) << "the head's writes changed the file's size";
}

#ifdef __linux__
uint32_t fileSystemOf(const std::string& folder) {
  struct statfs fs;
  return ::statfs(folder.c_str(), &fs) == 0 ? static_cast<uint32_t>(fs.f_type) : 0;
}

// The folders of this machine on the file systems that map: the test
// folder (ext4 here) and /dev/shm (tmpfs), where they are such.
std::vector<std::string> mappableFolders(const Folder& own) {
  std::vector<std::string> out;
  for (const std::string& folder : {own.path, std::string("/dev/shm")}) {
    const uint32_t type = fileSystemOf(folder);
    if (type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC) out.push_back(folder);
  }
  return out;
}

TEST(HeadPage, IsWrittenThroughAMappingOnExt4AndTmpfsOnceSynced) {
  const Folder own;
  const auto folders = mappableFolders(own);
  if (folders.empty()) GTEST_SKIP() << "no ext4 or tmpfs folder here";
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string path = folder + "/head-" + std::to_string(::getpid()) + ".bin";
    StoreFile::remove(path.c_str());
    StoreFile f;
    makeSynced(f, path);
    EXPECT_TRUE(f.headMapped());
    expectWritesReachTheFile(f, path);
    f.close();
    StoreFile::remove(path.c_str());
  }
}

// ext4 that journals a file's data starts a journal handle at a write
// fault, which raises SIGBUS once the file system has shut down after an
// error (tried by hand: EXT4_IOC_SHUTDOWN, then a store): such files keep
// writeAt, whether the file's own flag or the mount (data=journal) says so.
TEST(HeadPage, Ext4JournallingTheFilesDataKeepsWriteAt) {
  const Folder own;
  if (fileSystemOf(own.path) != EXT4_SUPER_MAGIC) GTEST_SKIP() << "the test folder is not on ext4";
  const std::string path = own.path + "/journalled.bin";
  StoreFile f;
  ASSERT_EQ(f.open(path.c_str(), OpenMode::CreateNew), OpenError::None);
  f.close();
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_JOURNAL_DATA_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  if (!set) GTEST_SKIP() << "cannot set a file's journal flag here (CAP_SYS_RESOURCE)";
  ASSERT_EQ(f.open(path.c_str(), OpenMode::Existing), OpenError::None);
  ASSERT_TRUE(f.truncate(2 * kHead));
  writeHeadTimes(f, StoreFile::kHeadWritesBeforeMapping);
  ASSERT_TRUE(f.sync());
  EXPECT_FALSE(f.headMapped()) << "mapped a file whose data ext4 journals";
  expectWritesReachTheFile(f, path);
}

// The same for a whole mount; needs root and loop devices.
TEST(HeadPage, Ext4MountedWithDataJournalKeepsWriteAt) {
  const Folder own;
  const std::string image = own.path + "/ext4.img", point = own.path + "/mnt";
  std::filesystem::create_directory(point);
  const std::string make = "truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1";
  if (::geteuid() != 0 || std::system(make.c_str()) != 0 ||
      std::system(("mount -o loop,data=journal " + image + " " + point + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount an ext4 image with data=journal here";
  const std::string path = point + "/ring.bin";
  EXPECT_EQ(fileSystemOf(point), EXT4_SUPER_MAGIC);
  {
    StoreFile f;
    makeSynced(f, path);
    EXPECT_FALSE(f.headMapped()) << "mapped on a data=journal mount";
    expectWritesReachTheFile(f, path);
  }
  EXPECT_EQ(std::system(("umount " + point).c_str()), 0);
}

// A store behind the end of the file would raise SIGBUS: a truncation below
// the page unmaps it first, and the mapping comes back only once the file
// holds the page again and a sync covered a write of it.
TEST(HeadPage, ATruncationBelowThePageUnmapsItFirst) {
  const Folder own;
  const auto folders = mappableFolders(own);
  if (folders.empty()) GTEST_SKIP() << "no ext4 or tmpfs folder here";
  const std::string path = folders.front() + "/cut-" + std::to_string(::getpid()) + ".bin";
  StoreFile::remove(path.c_str());
  StoreFile f;
  makeSynced(f, path);
  ASSERT_TRUE(f.headMapped());
  ASSERT_TRUE(f.truncate(100));
  EXPECT_FALSE(f.headMapped());
  ASSERT_TRUE(f.writeHead(200, "past the end", 12));  // extends the file as a write does
  EXPECT_EQ(readBack(path, 200, 12), bytesOf("past the end"));
  writeHeadTimes(f, StoreFile::kHeadWritesBeforeMapping);
  ASSERT_TRUE(f.sync());
  EXPECT_FALSE(f.headMapped()) << "mapped a page the file does not hold";
  ASSERT_TRUE(f.truncate(2 * kHead));
  ASSERT_TRUE(f.sync());
  EXPECT_TRUE(f.headMapped()) << "not mapped once the file holds the page again";
  EXPECT_TRUE(f.headMapped());
  f.close();
  StoreFile::remove(path.c_str());
}
#endif

TEST(HeadPage, OtherFileSystemsAndAFailedMappingKeepWriteAt) {
  struct Case {
    const char* what;
    uint32_t type;
    bool failMapping;
  };
  const Case cases[] = {
#ifdef __linux__
      {"btrfs (copy-on-write)", BTRFS_SUPER_MAGIC, false},
      {"XFS (reflinks share blocks)", XFS_SUPER_MAGIC, false},
      {"NFS", NFS_SUPER_MAGIC, false},
      {"overlayfs", OVERLAYFS_SUPER_MAGIC, false},
      {"ext4, the mapping failing", EXT4_SUPER_MAGIC, true},
      {"tmpfs, the mapping failing", TMPFS_MAGIC, true},
#else
      {"Windows (WriteFile)", 0, false},
#endif
  };
  const Folder own;
  const std::string& folder = own.path;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hooks hooks;
    hooks.h.fileSystemType = c.type;
    hooks.h.failMapping = c.failMapping;
    const std::string path = folder + "/" + std::to_string(c.type) + (c.failMapping ? "-f" : "") + ".bin";
    StoreFile f;
    makeSynced(f, path);
    EXPECT_FALSE(f.headMapped());
    expectWritesReachTheFile(f, path);
  }
}

// A ring's commits: page 0 as the ring last wrote it is what another handle
// reads after every add, mapped (Linux, ext4 or tmpfs, once the ring has
// written page 0 often enough) or not (another file system, Windows), and a
// reopen holds every packet. A short session never maps.
TEST(HeadPage, EveryCommitOfARingIsInTheFileAtOnce) {
  const Folder own;
  for (const bool mappable : {true, false}) {
    SCOPED_TRACE(mappable ? "the test folder's file system" : "a file system that does not map");
    Hooks hooks;
#ifdef __linux__
    if (!mappable) hooks.h.fileSystemType = BTRFS_SUPER_MAGIC;
    const uint32_t type = fileSystemOf(own.path);
    const bool mapped = mappable && (type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC);
#else
    const bool mapped = false;
#endif
    const std::string path = own.path + (mappable ? "/mapped.rbf" : "/written.rbf");
    ringstore::Ring* r = nullptr;
    ASSERT_EQ(ringstore::Ring::create(path.c_str(), 8, 0, 0, 0, RS_CREATE_WRAP, &r), RS_OK);
    constexpr uint32_t kPackets = 200;  // three page-0 writes each: the mapping comes at a lap's sync
    for (uint32_t seq = 1; seq <= kPackets; ++seq) {
      ASSERT_EQ(r->add(rstest::packet(seq).data()), RS_OK);
      if (seq == 1) {
        EXPECT_FALSE(r->writesPageZeroThroughMapping()) << "mapped for one add";
      }
      const std::vector<uint8_t> page(r->fileHeader(), r->fileHeader() + kHead);
      ASSERT_EQ(readBack(path, 0, kHead), page) << "after packet " << seq;
    }
    EXPECT_EQ(r->writesPageZeroThroughMapping(), mapped);
    EXPECT_EQ(r->close(), RS_OK);
    delete r;
    ASSERT_EQ(ringstore::Ring::open(path.c_str(), 0, &r), RS_OK);
    EXPECT_EQ(r->committed().count, 8u);
    EXPECT_EQ(r->committed().newestSeq, kPackets);
    EXPECT_EQ(r->close(), RS_OK);
    delete r;
  }
}

}  // namespace
