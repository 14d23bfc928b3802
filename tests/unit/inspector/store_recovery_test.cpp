// info on rings of the ring store: what an open for writing would take and
// cut of a damaged file, and by which rule, in the text and in --json, as
// such an open then finds it; the file's bytes stay as they were.
#include "inspector_fixture.h"
#include "packets.h"
#include "ringstore.h"

namespace inspector_test {
namespace {

using rstest::fileBytes;
using rstest::noise;
using rstest::overwrite;

constexpr uint32_t kSlots = 20;
const uint64_t kPackets = rbf::dataOffsetFor(kSlots - 1);  // offset of slot 0

class StoreRecovery : public inspectortest::ToolFolder {
 protected:
  // A ring of the store with 20 slots holding packets 1 to 10, closed.
  std::string tenPackets(const std::string& name) const {
    const std::string file = path(name);
    RsRing* r = nullptr;
    EXPECT_EQ(rsCreateRingBuffer(file.c_str(), kSlots, 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
    for (uint32_t s = 1; s <= 10; ++s) EXPECT_EQ(rsAddPacket(r, rstest::packet(s).data()), RS_OK);
    EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
    return file;
  }
};

// What an open for writing finds (rsGetRecovery), and its status.
RsStatus openForWriting(const std::string& file, RsRecovery* found) {
  RsRing* r = nullptr;
  const RsStatus s = rsOpenRingBuffer(file.c_str(), &r, 0);
  if (s != RS_OK) return s;
  EXPECT_EQ(rsGetRecovery(r, found), RS_OK);
  EXPECT_EQ(rsCloseRingBuffer(r), RS_OK);
  return s;
}

std::string packetsText(uint32_t n) { return std::to_string(n) + (n == 1 ? " packet" : " packets"); }

TEST_F(StoreRecovery, InfoTellsWhatAnOpenWouldCutAndByWhichRule) {
  struct Case {
    const char* what;
    uint64_t offset;
    size_t bytes;  // of noise at offset; 0: intact
    int exit;      // the reader's verdict on the file
    std::vector<std::string> rules;
  };
  const std::vector<Case> cases = {
      {"intact", 0, 0, 0, {}},
      {"newest packet damaged", kPackets + 9 * RS_PACKET_SIZE + 100, 16, 0, {"newest_damaged"}},
      {"stale index entry of packet 3", rbf::RINGBUFFINDEX_OFFSET + 2 * 8, 8, 0, {"stale_entry"}},
      // Empties the runs of the two newest records.
      {"index entry of the newest packet garbled", rbf::RINGBUFFINDEX_OFFSET + 9 * 8, 8, 0, {"older_record"}},
      // The reader refuses it, the store's recovery cuts nothing.
      {"info record garbled", rbf::RINGBUFFINFO_OFFSET, rbf::INFO_RECORD_SIZE, 1, {}},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    const std::string file = tenPackets("ring.rbf");
    if (c.bytes > 0) overwrite(file, c.offset, noise(c.bytes, ++seed));
    const std::vector<uint8_t> before = fileBytes(file);
    const Result text = inspect({"info", file});
    const Result json = inspect({"info", "--json", file});
    EXPECT_TRUE(fileBytes(file) == before) << c.what << ": info changed the file";
    EXPECT_EQ(text.exit, c.exit) << c.what << text.err;
    EXPECT_EQ(json.exit, c.exit) << c.what << json.err;

    RsRecovery opened{};
    ASSERT_EQ(openForWriting(file, &opened), RS_OK) << c.what;
    const nlohmann::json j = nlohmann::json::parse(json.out).at(0).at("recovery");
    EXPECT_EQ(j["record"], opened.record) << c.what;
    EXPECT_EQ(j["records"], opened.records) << c.what;
    EXPECT_EQ(j["records_valid"], opened.recordsValid) << c.what;
    EXPECT_EQ(j["newer_skipped"], opened.newerSkipped) << c.what;
    EXPECT_EQ(j["cut_newest"], opened.cutNewest) << c.what;
    EXPECT_EQ(j["cut_oldest"], opened.cutOldest) << c.what;
    EXPECT_EQ(j["entries_rebuilt"], opened.entriesRebuilt) << c.what;
    EXPECT_EQ(j["identity_rebuilt"], opened.identityRebuilt != 0) << c.what;
    EXPECT_EQ(j["reasons"].get<std::vector<std::string>>(), c.rules) << c.what;
    EXPECT_EQ(opened.reasons != 0, !c.rules.empty()) << c.what;

    EXPECT_THAT(text.out, HasSubstr("Ring store recovery")) << c.what;
    EXPECT_THAT(text.out, HasSubstr("commit record      " + std::to_string(opened.record) + " of 4")) << c.what;
    EXPECT_THAT(text.out, HasSubstr("cut                " + packetsText(opened.cutNewest) + " at the newest end, " +
                                    packetsText(opened.cutOldest) + " at the oldest end"))
        << c.what;
    for (uint32_t bit = RS_CUT_UNSYNCED_TORN; bit <= RS_CUT_OLDER_RECORD; bit <<= 1)
      EXPECT_EQ(text.out.find(rsCutReasonText(bit)) != std::string::npos, (opened.reasons & bit) != 0)
          << c.what << ": " << rsCutReasonText(bit);
    if (c.rules.empty()) {
      EXPECT_THAT(text.out, HasSubstr("rule               none: nothing cut")) << c.what;
    }
    std::error_code gone;
    fs::remove(file, gone);
  }
}

// A ring of the reader's layout that the store did not write, and one whose
// commit records are all garbled: the store refuses both (the reader need
// not), and info says so without changing either.
TEST_F(StoreRecovery, InfoNamesFilesTheStoreRefuses) {
  RingFile other;
  other.appendSeismogram(seismogram(60), kStart, kRate);
  const std::string otherFile = path("other.rbf");
  other.save(otherFile);
  const std::string garbled = tenPackets("garbled.rbf");
  overwrite(garbled, 2560, noise(3200 + 96 - 2560, 50));  // the four commit records
  for (const std::string& file : {otherFile, garbled}) {
    const std::vector<uint8_t> before = fileBytes(file);
    const Result text = inspect({"info", file});
    const Result json = inspect({"info", "--json", file});
    EXPECT_TRUE(fileBytes(file) == before) << file << ": info changed the file";
    EXPECT_EQ(text.exit, 0) << file << text.err;  // the reader accepts both
    EXPECT_EQ(json.exit, 0) << file << json.err;
    const std::string refused = rsStatusText(RS_CORRUPT);
    EXPECT_THAT(text.out, HasSubstr("an open for writing fails: " + refused)) << file;
    EXPECT_EQ(nlohmann::json::parse(json.out).at(0).at("recovery"), nlohmann::json({{"error", refused}})) << file;
    RsRecovery opened{};
    EXPECT_EQ(openForWriting(file, &opened), RS_CORRUPT) << file;
  }
}

}  // namespace
}  // namespace inspector_test
