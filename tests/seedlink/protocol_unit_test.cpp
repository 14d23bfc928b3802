// The command language's pure rules: where a resume number falls (behind,
// inside, ahead of a space, and across the 24-bit wrap), dates that do not
// exist, and '*' inside station codes.
#include <gtest/gtest.h>

#include "protocol.h"

namespace {

using seedlink::ResumePoint;

struct ResumeCase {
  const char* what;
  uint32_t sequence;
  uint64_t top, first;
  ResumePoint::Kind kind;
  uint64_t number;
};

TEST(SeedlinkResume, FallsBehindInsideAheadAndAcrossTheWrap) {
  const ResumeCase cases[] = {
      {"inside", 0x100, 0x7BF, 0x40, ResumePoint::Held, 0x100},
      {"the oldest held", 0x40, 0x7BF, 0x40, ResumePoint::Held, 0x40},
      {"the newest", 0x7BF, 0x7BF, 0x40, ResumePoint::Held, 0x7BF},
      {"one after the newest: the next record", 0x7C0, 0x7BF, 0x40, ResumePoint::Ahead, 0},
      {"behind the oldest held", 0x3F, 0x7BF, 0x40, ResumePoint::Older, 0},
      {"zero, older than a space that starts at 64", 0, 0x7BF, 0x40, ResumePoint::Older, 0},
      {"ahead of a space made anew", 0x5000, 0x7BF, 0x40, ResumePoint::Ahead, 0},
      {"far behind a small space (no such number)", 0x900000, 0x7BF, 0x40, ResumePoint::Older, 0},
      {"just before the wrap", 0xFFFFF0, 0x1000010, 0xFF0000, ResumePoint::Held, 0xFFFFF0},
      {"just after the wrap", 0x000005, 0x1000010, 0xFF0000, ResumePoint::Held, 0x1000005},
      {"ahead across the wrap", 0x000020, 0xFFFFF0, 0xF00000, ResumePoint::Ahead, 0},
      {"behind across the wrap", 0xFFFF00, 0x1000010, 0xFFFF80, ResumePoint::Older, 0},
      {"a later turn of the space", 0x123456, 0x5123500, 0x5000000, ResumePoint::Held, 0x5123456},
  };
  for (const ResumeCase& c : cases) {
    const ResumePoint p = seedlink::resumePoint(c.sequence, c.top, c.first);
    EXPECT_EQ(p.kind, c.kind) << c.what;
    if (c.kind == ResumePoint::Held) {
      EXPECT_EQ(p.number, c.number) << c.what;
    }
  }
}

TEST(SeedlinkTime, RefusesDatesThatDoNotExist) {
  for (const char* bad : {"2023,02,29,00,00,00", "2023,02,31,00,00,00", "2023,04,31,12,00,00", "1900,02,29,00,00,00",
                          "2023,13,01,00,00,00", "2023,00,10,00,00,00", "2023,01,00,00,00,00"})
    EXPECT_FALSE(seedlink::parseTime(bad)) << bad;
  EXPECT_EQ(seedlink::parseTime("2024,02,29,00,00,00"), int64_t{1709164800} * 1000000);
  EXPECT_EQ(seedlink::parseTime("2000,02,29,23,59,59"), int64_t{951868799} * 1000000);
  EXPECT_EQ(seedlink::parseTime("2023,12,31,00,00,00"), int64_t{1703980800} * 1000000);
}

TEST(SeedlinkCodes, WildcardsAnywhereInACode) {
  struct {
    const char *pattern, *code;
    bool matches;
  } const cases[] = {{"KR*", "KRUC", true},   {"*", "KRUC", true},      {"K*C", "KRUC", true},  {"K*U*", "KRUC", true},
                     {"*UC", "KRUC", true},   {"K??C", "KRUC", true},   {"K?C", "KRUC", false}, {"*X", "KRUC", false},
                     {"KRUC*", "KRUC", true}, {"KRUCX", "KRUC", false}, {"", "KRUC", false},    {"**", "", true}};
  for (const auto& c : cases)
    EXPECT_EQ(seedlink::codeMatches(c.pattern, c.code), c.matches) << c.pattern << " " << c.code;
}

TEST(SeedlinkCommands, ClientCapabilitiesBatchAndLongSequences) {
  EXPECT_EQ(seedlink::parseCommand("CAPABILITIES SLPROTO:3.1 CAP EXTREPLY NSWILDCARD BATCH").verb,
            seedlink::Verb::Capabilities);
  EXPECT_EQ(seedlink::parseCommand("capabilities extreply").verb, seedlink::Verb::Capabilities);
  EXPECT_EQ(seedlink::parseCommand("BATCH").verb, seedlink::Verb::Batch);
  EXPECT_EQ(seedlink::parseCommand("BATCH now").verb, seedlink::Verb::Invalid);
  // FFFFFF + 1 as a client with more than 24 bits sends it: number 0 of the next turn.
  const seedlink::Command next = seedlink::parseCommand("DATA 1000000");
  ASSERT_EQ(next.verb, seedlink::Verb::Data);
  EXPECT_EQ(next.sequence, 0u);
  EXPECT_EQ(seedlink::parseCommand("DATA 1A").sequence, 0x1Au);
  EXPECT_EQ(seedlink::parseCommand("DATA 1000001").verb, seedlink::Verb::Invalid);
  EXPECT_EQ(seedlink::parseCommand("DATA 000040 2023,02,30,00,00,00").verb, seedlink::Verb::Invalid);
}

// INFO with the station and selector a client names after -S: which
// stations and streams each line lists, and lines refused.
TEST(SeedlinkCommands, InfoTakesStationPatternsAndASelector) {
  struct {
    const char* line;
    bool kruc, aqu;  // CZ KRUC 00HHZ, MN AQU 10BHE listed
  } const cases[] = {
      {"INFO STREAMS", true, true},
      {"INFO STREAMS CZ_KRUC", true, false},
      {"info streams cz_kr*", true, false},
      {"INFO STATIONS KRUC", true, false},
      {"INFO STREAMS *_*", true, true},
      {"INFO STREAMS MN_AQU,CZ_KRUC", true, true},
      {"INFO GAPS * HHZ", true, false},
      {"INFO STREAMS * 10B??.D", false, true},
      {"INFO STREAMS XX_KRUC", false, false},
  };
  for (const auto& c : cases) {
    const seedlink::Command cmd = seedlink::parseCommand(c.line);
    ASSERT_EQ(cmd.verb, seedlink::Verb::Info) << c.line;
    const seedlink::InfoFilter& f = cmd.infoFilter;
    EXPECT_EQ(f.takesStation("CZ", "KRUC") && f.takesStream("00", "HHZ"), c.kruc) << c.line;
    EXPECT_EQ(f.takesStation("MN", "AQU") && f.takesStream("10", "BHE"), c.aqu) << c.line;
  }
  for (const char* bad : {"INFO", "INFO STREAMS CZ_KRUC HHZ more", "INFO STREAMS CZ_TOOLONG", "INFO STREAMS C-Z_KRUC",
                          "INFO STREAMS CZ_KRUC 00HHZ.DD", "INFO STREAMS CZ_KRUC,", "INFO STREAMS _KRUC"})
    EXPECT_EQ(seedlink::parseCommand(bad).verb, seedlink::Verb::Invalid) << bad;
}

}  // namespace
