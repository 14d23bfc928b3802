// The reader's reads are positional reads of the file as it is at each call:
// blocks written after the open are found, a block just below 2^31 is read
// while one at 2^31 is refused although the file holds it, and the stream's
// own position plays no part.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "native_library.h"
#include "rbf_reader.h"
#include "ring_file.h"
#include "shared_file.h"

namespace {

class PositionalRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_.save(path_);
    ASSERT_EQ(rbf::openReader(path_.c_str(), &state_), rbf::OpenResult::Ok);
  }
  void TearDown() override {
    rbf::closeReader(state_);
    std::filesystem::remove_all(dir_);
  }
  void writeAt(uint64_t offset, const uint8_t* bytes, size_t n) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  }
  std::string dir_ = testsupport::tempDir("positional");
  std::string path_ = dir_ + "/ring.rbf";
  testsupport::RingFile ring_{1023};  // data offset 16384, no blocks yet
  rbf::ReaderState* state_ = nullptr;
};

std::vector<uint8_t> markedBlock(uint8_t mark) {
  std::vector<uint8_t> b(rbf::XBLOCK_SIZE);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(mark + i * 7);
  return b;
}

}  // namespace

TEST_F(PositionalRead, BlocksWrittenAfterTheOpenAreRead) {
  uint8_t block[rbf::XBLOCK_SIZE];
  EXPECT_EQ(rbf::readXBlock(state_, 0, block), -1);
  const auto first = markedBlock(1), second = markedBlock(2);
  writeAt(ring_.dataOffset(), first.data(), first.size());
  ASSERT_EQ(rbf::readXBlock(state_, 0, block), 0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), block));
  writeAt(ring_.dataOffset(), second.data(), second.size());  // overwritten in place
  ASSERT_EQ(rbf::readXBlock(state_, 0, block), 0);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), block));
}

TEST_F(PositionalRead, TheStreamPositionPlaysNoPart) {
  const auto b = markedBlock(9);
  writeAt(ring_.dataOffset() + rbf::XBLOCK_SIZE, b.data(), b.size());
  for (long at : {0L, 5L, 20000L, 1L << 20}) {
    std::fseek(state_->pStream, at, SEEK_SET);
    uint8_t block[rbf::XBLOCK_SIZE];
    ASSERT_EQ(rbf::readXBlock(state_, 1, block), 0) << at;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), block)) << at;
    uint8_t header[rbf::FILE_HEADER_SIZE];
    ASSERT_TRUE(rbf::readFileHeader(state_, header));
    EXPECT_TRUE(std::equal(header, header + sizeof header, ring_.bytes().data())) << at;
  }
}

// A sparse file of 2^31 + 8 KiB: the last block below 2^31 is read, the one
// at 2^31 refused although it is in the file.
TEST_F(PositionalRead, OffsetsOf2To31AreRefusedEvenInsideTheFile) {
  constexpr uint64_t k2g = uint64_t{1} << 31;
  std::error_code error;
  std::filesystem::resize_file(path_, k2g + 2 * rbf::XBLOCK_SIZE, error);
  if (error) GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
  const auto below = markedBlock(3), above = markedBlock(4);
  writeAt(k2g - rbf::XBLOCK_SIZE, below.data(), below.size());
  writeAt(k2g, above.data(), above.size());
  const uint32_t lastBelow = static_cast<uint32_t>((k2g - rbf::XBLOCK_SIZE - ring_.dataOffset()) / rbf::XBLOCK_SIZE);
  uint8_t block[rbf::XBLOCK_SIZE];
  ASSERT_EQ(rbf::readXBlock(state_, lastBelow, block), 0);
  EXPECT_TRUE(std::equal(below.begin(), below.end(), block));
  EXPECT_EQ(rbf::readXBlock(state_, lastBelow + 1, block), -1);
  EXPECT_FALSE(rbf::readAt(state_->pStream, static_cast<uint32_t>(k2g), block, 1));
  EXPECT_TRUE(rbf::readAt(state_->pStream, static_cast<uint32_t>(k2g - 1), block, 1));
  EXPECT_EQ(block[0], below.back());
}
