// Opening and checking ring buffer files, the file header times and XBlock
// extraction, on files written to a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "le.h"
#include "native_library.h"
#include "rbf_reader.h"
#include "ring_file.h"
#include "seismogram.h"

using rbf::InfoRecord;
using rbf::OpenResult;
using testsupport::RingFile;

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    rbf::closeReader(state_);
    std::filesystem::remove_all(dir_);
  }
  std::string save(const RingFile& f, const std::string& name = "ring.rbf") {
    const std::string path = dir_ + "/" + name;
    f.save(path);
    return path;
  }
  OpenResult open(const RingFile& f) {
    rbf::closeReader(state_);
    state_ = nullptr;
    return rbf::openReader(save(f).c_str(), &state_);
  }
  std::string dir_ = testsupport::tempDir("reader");
  rbf::ReaderState* state_ = nullptr;
};

RingFile withBlocks(uint32_t maxIndex, size_t seconds) {
  RingFile f(maxIndex);
  testsupport::SeismogramSpec spec;
  spec.seconds = static_cast<double>(seconds);
  f.appendSeismogram(testsupport::makeSeismogram(spec), 1.7e9, spec.rate);
  return f;
}

}  // namespace

TEST(OpenMessages, AreTheSystemsOwn) {
  EXPECT_STREQ(rbf::openMessage(OpenResult::FileNotExist), "file not exist\n");
  EXPECT_STREQ(rbf::openMessage(OpenResult::NoMemory), "No enought memory\n");
  EXPECT_STREQ(rbf::openMessage(OpenResult::InfoSeekFailed), "RINGBUFFINFO_OFFSET error seek\n");
  EXPECT_STREQ(rbf::openMessage(OpenResult::InfoReadFailed), "!!RINGBUFFINFO_OFFSET error read here!!!\n");
  EXPECT_STREQ(rbf::openMessage(OpenResult::IndexOutOfRange), "INdex out of range\n");
  EXPECT_STREQ(rbf::openMessage(OpenResult::IndexOffsetWrong), "RINGBUFFINDEX_OFFSET error \n");
  EXPECT_STREQ(rbf::openMessage(OpenResult::DataOffsetWrong), "ulDataOffset error \n ");
  EXPECT_EQ(rbf::openMessage(OpenResult::Ok), nullptr);
}

// Each row damages an otherwise valid info record; the first failed check wins.
TEST_F(ReaderTest, InfoRecordChecksInOrder) {
  struct Case {
    const char* what;
    uint32_t head, tail, max, data, index;
    OpenResult expected;
  };
  const Case cases[] = {
      {"valid", 5, 2, 1023, 16384, 4096, OpenResult::Ok},
      {"head and tail at the maximum", 1023, 1023, 1023, 16384, 4096, OpenResult::Ok},
      {"max 510 needs 8192", 0, 0, 510, 8192, 4096, OpenResult::Ok},
      {"max 511 needs 12288", 0, 0, 511, 12288, 4096, OpenResult::Ok},
      {"max 4294967295 needs 8192", 7, 0xFFFFFFFF, 0xFFFFFFFF, 8192, 4096, OpenResult::Ok},
      {"head above max", 1024, 0, 1023, 16384, 4096, OpenResult::IndexOutOfRange},
      {"tail above max", 0, 0x80000000, 1023, 16384, 4096, OpenResult::IndexOutOfRange},
      {"index offset and data offset wrong", 0, 0, 1023, 8192, 4097, OpenResult::IndexOffsetWrong},
      {"data offset wrong", 0, 0, 1023, 12288, 4096, OpenResult::DataOffsetWrong},
      {"max 511 with 8192", 0, 0, 511, 8192, 4096, OpenResult::DataOffsetWrong},
  };
  for (const Case& c : cases) {
    RingFile f(1023);
    LE_SET(f.info(), InfoRecord, ulHeadIndex, c.head);
    LE_SET(f.info(), InfoRecord, ulTailIndex, c.tail);
    LE_SET(f.info(), InfoRecord, ulMaxIndex, c.max);
    LE_SET(f.info(), InfoRecord, ulDataOffset, c.data);
    LE_SET(f.info(), InfoRecord, ulIndexOffset, c.index);
    EXPECT_EQ(open(f), c.expected) << c.what;
    if (c.expected == OpenResult::Ok) {
      ASSERT_NE(state_, nullptr);
      EXPECT_EQ(state_->ulHeadIndex, c.head) << c.what;
      EXPECT_EQ(state_->ulTailIndex, c.tail) << c.what;
      EXPECT_EQ(state_->ulMaxIndex, c.max) << c.what;
    } else {
      EXPECT_EQ(state_, nullptr) << c.what;
    }
  }
}

TEST_F(ReaderTest, MissingOrShortFiles) {
  EXPECT_EQ(rbf::openReader((dir_ + "/none.rbf").c_str(), &state_), OpenResult::FileNotExist);
  EXPECT_EQ(rbf::openReader(nullptr, &state_), OpenResult::FileNotExist);
  RingFile f(1023);
  f.bytes().resize(2330);  // one byte short of the info record
  EXPECT_EQ(open(f), OpenResult::InfoReadFailed);
  f.bytes().resize(100);
  EXPECT_EQ(open(f), OpenResult::InfoReadFailed);
  EXPECT_EQ(state_, nullptr);
}

TEST_F(ReaderTest, KeepsThePathAndTheSnapshotOfTheIndices) {
  RingFile f = withBlocks(1023, 60);
  ASSERT_EQ(open(f), OpenResult::Ok);
  const std::string path = dir_ + "/ring.rbf";
  EXPECT_EQ(std::string(state_->szFileName, strnlen(state_->szFileName, 255)), path);
  const uint32_t head = state_->ulHeadIndex;
  // Another writer advances the head: the reader keeps what it read at open.
  f.setIndices(head + 3, 0);
  f.save(path);
  EXPECT_EQ(state_->ulHeadIndex, head);
}

TEST_F(ReaderTest, LongPathFillsTheNameWithoutTerminator) {
  // 258 bytes: past the field, still within what Windows opens.
  const std::string path = dir_ + "/" + std::string(258 - dir_.size() - 5, 'n') + ".rbf";
  ASSERT_EQ(path.size(), 258u);
  RingFile(1023).save(path);
  ASSERT_EQ(rbf::openReader(path.c_str(), &state_), OpenResult::Ok);
  EXPECT_EQ(std::string(state_->szFileName, 255), path.substr(0, 255));
}

TEST_F(ReaderTest, StartAndEndTimes) {
  struct Case {
    uint32_t start, count;
    uint16_t rate, divisor;
    bool ok;
    uint32_t end;
  };
  const Case cases[] = {
      {1000, 1, 100, 0, true, 1000},
      {1000, 101, 100, 0, true, 1001},
      {1000, 0, 100, 0, true, 1000 + 4294967295u / 100},  // a count of 0 wraps
      {4294967295u, 201, 100, 0, true, 1},                // the sum wraps too
      {1000, 101, 100, 10, true, 1001},                   // the divisor plays no part
      {1000, 101, 0, 0, false, 0},                        // nothing to divide by
  };
  for (const Case& c : cases) {
    RingFile f(1023);
    LE_SET(f.header(), rbf::FileHeader, ulStartTime, c.start);
    LE_SET(f.header(), rbf::FileHeader, ulSampleCount, c.count);
    LE_SET(f.header(), rbf::FileHeader, usSampleRate, c.rate);
    LE_SET(f.header(), rbf::FileHeader, usSampleRateDivisor, c.divisor);
    ASSERT_EQ(open(f), OpenResult::Ok);
    uint8_t header[rbf::FILE_HEADER_SIZE];
    ASSERT_TRUE(rbf::readFileHeader(state_, header));
    EXPECT_EQ(rbf::startTimeOf(header), c.start);
    uint32_t end = 0;
    EXPECT_EQ(rbf::endTimeOf(header, &end), c.ok) << c.count;
    if (c.ok) {
      EXPECT_EQ(end, c.end) << c.start << " " << c.count;
    }
  }
}

// A block's signed rate goes into the header's pair and comes back, and the
// pair gives the block's samples per second.
TEST(SampleRate, BlockRateRoundTripsThroughTheHeader) {
  struct Case {
    int16_t block;
    uint16_t rate, divisor;
    double perSecond;
  };
  const Case cases[] = {
      {100, 100, 0, 100.0}, {1, 1, 0, 1.0},  {32767, 32767, 0, 32767.0},
      {-10, 1, 10, 0.1},    {-1, 1, 1, 1.0}, {-32768, 1, 32768, 1.0 / 32768},
      {0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    const rbf::HeaderRate h = rbf::headerRateOf(c.block);
    EXPECT_EQ(h.rate, c.rate) << c.block;
    EXPECT_EQ(h.divisor, c.divisor) << c.block;
    EXPECT_EQ(rbf::blockRateOf(h.rate, h.divisor), c.block);
    EXPECT_DOUBLE_EQ(rbf::sampleRateOf(h.rate, h.divisor), c.perSecond) << c.block;
  }
}

TEST_F(ReaderTest, HeaderIsReadAfreshOnEveryCall) {
  RingFile f(1023);
  ASSERT_EQ(open(f), OpenResult::Ok);
  uint8_t header[rbf::FILE_HEADER_SIZE];
  ASSERT_TRUE(rbf::readFileHeader(state_, header));
  LE_SET(f.header(), rbf::FileHeader, ulStartTime, uint32_t{42});
  f.save(dir_ + "/ring.rbf");
  ASSERT_TRUE(rbf::readFileHeader(state_, header));
  EXPECT_EQ(rbf::startTimeOf(header), 42u);
}

TEST_F(ReaderTest, ExtractsBlocksByIndex) {
  RingFile f = withBlocks(100, 120);  // data offset 8192
  ASSERT_GE(f.blockCount(), 3u);
  ASSERT_EQ(open(f), OpenResult::Ok);
  uint8_t block[rbf::XBLOCK_SIZE];
  auto same = [&](size_t i) { return std::equal(block, block + rbf::XBLOCK_SIZE, f.block(i)); };
  ASSERT_EQ(rbf::readXBlock(state_, 0, block), 0);
  EXPECT_TRUE(same(0));
  ASSERT_EQ(rbf::readXBlock(state_, 2, block), 0);
  EXPECT_TRUE(same(2));
  // 1048576 * 4096 wraps to 0: block 0 again.
  ASSERT_EQ(rbf::readXBlock(state_, 1048576, block), 0);
  EXPECT_TRUE(same(0));
  // Offsets of 2^31 and more cannot be sought.
  EXPECT_EQ(rbf::readXBlock(state_, 524288, block), -1);
  EXPECT_EQ(rbf::readXBlock(state_, 0x7FFFF, block), -1);  // 0x80001000
  // 0xFFFFFFFF * 4096 wraps to -4096: the index area at 4096 is read, unchecked.
  ASSERT_EQ(rbf::readXBlock(state_, 0xFFFFFFFF, block), 0);
  EXPECT_TRUE(std::equal(block, block + rbf::XBLOCK_SIZE, f.bytes().data() + 4096));
  // Past the last block, and a last block that is cut short.
  EXPECT_EQ(rbf::readXBlock(state_, static_cast<uint32_t>(f.blockCount()), block), -1);
  f.bytes().resize(f.bytes().size() - 1);
  ASSERT_EQ(open(f), OpenResult::Ok);
  EXPECT_EQ(rbf::readXBlock(state_, static_cast<uint32_t>(f.blockCount() - 1), block), -1);
  EXPECT_EQ(rbf::readXBlock(state_, static_cast<uint32_t>(f.blockCount() - 2), block), 0);
}

TEST_F(ReaderTest, FileCutBelowTheHeaderAfterOpen) {
  RingFile f(1023);
  ASSERT_EQ(open(f), OpenResult::Ok);
  std::filesystem::resize_file(dir_ + "/ring.rbf", 100);
  uint8_t header[rbf::FILE_HEADER_SIZE];
  EXPECT_FALSE(rbf::readFileHeader(state_, header));
}
