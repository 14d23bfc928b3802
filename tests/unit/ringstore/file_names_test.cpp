// File names as the Java VM hands them over (modified UTF-8): which UTF-16
// name they are on Windows, and that rings made under a name outside ASCII
// are found again by the store and the reader, also those that earlier
// versions made under the ANSI code page's reading of the bytes.
#include <gtest/gtest.h>

#include <string>

#include "packets.h"
#include "rbf_reader.h"
#include "ringstore.h"
#include "utf8_path.h"

using namespace rstest;

namespace {

struct NameCase {
  const char* bytes;
  std::u16string utf16;  // empty: refused
};

TEST(FileNames, ModifiedUtf8BecomesUtf16) {
  const NameCase cases[] = {
      {"ring.rbf", u"ring.rbf"},
      {"\xC3\xA9t\xC3\xA9.rbf", u"\u00E9t\u00E9.rbf"},          // two-byte
      {"\xE2\x82\xAC", u"\u20AC"},                              // three-byte
      {"\xED\xA0\xBD\xED\xB8\x80.rbf", u"\U0001F600.rbf"},      // the VM's surrogate pair
      {"\xF0\x9F\x98\x80.rbf", u"\U0001F600.rbf"},              // the same in four bytes
      {"\xC0\x80", u""},                                        // U+0000
      {"\xC1\xBF", u""},                                        // overlong
      {"\xE0\x80\xAF", u""},                                    // overlong
      {"\xED\xB8\x80", u""},                                    // low surrogate alone
      {"\xED\xA0\xBDx", u""},                                   // high surrogate alone
      {"\xC3", u""},                                            // cut short
      {"\xE9t\xE9", u""},                                       // Latin-1 bytes
      {"\xF4\x90\x80\x80", u""},                                // beyond U+10FFFF
  };
  for (const NameCase& c : cases) {
    std::u16string got;
    const bool ok = rbf::utf16OfModifiedUtf8(c.bytes, got);
    EXPECT_EQ(ok, !c.utf16.empty()) << c.bytes;
    if (ok) {
      EXPECT_EQ(got, c.utf16) << c.bytes;
    }
  }
}

#ifdef _WIN32

// The folder of a fresh path, with `name` in it, as bytes.
std::string inFreshFolder(const char* name) {
  std::string path = freshPath("names");
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

bool existsWide(const std::string& bytesPath) {
  return GetFileAttributesW(rbf::widePath(bytesPath.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeRing(const std::string& path) {
  OpenRing r;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), 8, RS_PACKET_SIZE, 1, 1, &r.ring, 0), RS_OK) << path;
  ASSERT_EQ(rsAddPacket(r.ring, packet(1).data()), RS_OK);
  ASSERT_EQ(r.close(), RS_OK);
}

bool storeOpens(const std::string& path) {
  OpenRing r;
  return rsOpenRingBuffer(path.c_str(), &r.ring, 0) == RS_OK && rsGetPacketCount(r.ring) == 1;
}

bool readerOpens(const std::string& path) {
  rbf::ReaderState* s = nullptr;
  if (rbf::openReader(path.c_str(), &s) != rbf::OpenResult::Ok) return false;
  rbf::closeReader(s);
  return true;
}

TEST(FileNames, RingsOutsideAsciiAreMadeAndFoundUnderTheirUnicodeName) {
  for (const char* name : {"\xC3\xA9t\xC3\xA9.rbf", "\xED\xA0\xBD\xED\xB8\x80.rbf"}) {
    const std::string path = inFreshFolder(name);
    makeRing(path);
    EXPECT_TRUE(existsWide(path)) << name;
    EXPECT_TRUE(storeOpens(path)) << name;
    EXPECT_TRUE(readerOpens(path)) << name;
    EXPECT_TRUE(DeleteFileW(rbf::widePath(path.c_str()).c_str())) << name;
  }
}

TEST(FileNames, RingsOfEarlierVersionsUnderTheAnsiNameAreStillFound) {
  const std::string made = inFreshFolder("plain.rbf");
  makeRing(made);
  // Where an earlier version, passing the bytes to the *A functions, kept it.
  const std::string old = inFreshFolder("\xC3\xA9t\xC3\xA9-old.rbf");
  ASSERT_TRUE(MoveFileA(made.c_str(), old.c_str()));
  ASSERT_FALSE(existsWide(old));
  EXPECT_TRUE(storeOpens(old));
  EXPECT_TRUE(readerOpens(old));
  // A new ring of that name goes under the Unicode name, beside the old one.
  makeRing(old);
  EXPECT_TRUE(existsWide(old));
  EXPECT_NE(GetFileAttributesA(old.c_str()), INVALID_FILE_ATTRIBUTES);
}

#endif

}  // namespace
