// The printer job of the built hostservices library, called through its
// exported JNI functions with the JNI stand-in: under Wine the DLL's
// decorated stdcall exports against Wine's print dialog and GDI, printing to
// the test CUPS (its CUPS-PDF queue is the default printer). The PDF of the
// test page is checked afterwards by check_pdf.sh.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fakejni.h"
#include "native_library.h"

namespace {

const std::vector<std::string> kFields = {"pdlgHandle",    "pdcHandle",         "docInfoHandle",
                                          "oldFontHandle", "currentFontHandle", "status"};

template <class T>
T loadAt(jint address, size_t offset = 0) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(address))) + offset,
              sizeof v);
  return v;
}

// One PrinterJob peer and the library's functions on it.
class Job {
 public:
  Job() : lib_("hostservices"), obj_(vm_.newObject(kFields)) {}

  bool loaded() const { return lib_.loaded(); }
  jint field(const char* name) const { return vm_.field(obj_, name); }
  void setField(const char* name, jint v) { vm_.setField(obj_, name, v); }

  void construct(bool dialog) {
    fn<void(JNICALL*)(JNIEnv*, jobject, jboolean)>("PrinterJobConstructor", 12)(vm_.env(), obj_, dialog);
  }
  bool startDoc() { return call<jboolean>("startDoc"); }
  bool endDoc() { return call<jboolean>("endDoc"); }
  bool startPage() { return call<jboolean>("startPage"); }
  bool endPage() { return call<jboolean>("endPage"); }
  jint drawLine(jint x1, jint y1, jint x2, jint y2) {
    return fn<jint(JNICALL*)(JNIEnv*, jobject, jint, jint, jint, jint)>("drawLine", 24)(vm_.env(), obj_, x1, y1, x2,
                                                                                        y2);
  }
  void drawString(jint x, jint y, const std::string& utf) {
    fn<void(JNICALL*)(JNIEnv*, jobject, jint, jint, jstring)>("drawString", 20)(vm_.env(), obj_, x, y,
                                                                                vm_.newString(utf));
  }
  jint setFont(jint size, bool save) {
    return fn<jint(JNICALL*)(JNIEnv*, jobject, jint, jboolean)>("setFont", 16)(vm_.env(), obj_, size, save);
  }
  jint restoreFont() { return call<jint>("restoreFont"); }
  jint stringHeight(const std::string& utf) { return measure("stringHeight", utf); }
  jint stringWidth(const std::string& utf) { return measure("stringWidth", utf); }
  jint hpixels() { return call<jint>("getHpixels"); }
  jint vpixels() { return call<jint>("getVpixels"); }
  jint hsize() { return call<jint>("getHsize"); }
  jint vsize() { return call<jint>("getVsize"); }
  void end() { call<void>("end"); }
  void finalize() { call<void>("finalize"); }

  int outstanding() const { return vm_.outstanding(); }
  HDC dc() const { return reinterpret_cast<HDC>(loadAt<uintptr_t>(field("pdcHandle"))); }
  HFONT savedFont() const { return reinterpret_cast<HFONT>(loadAt<uintptr_t>(field("oldFontHandle"))); }
  HFONT currentFont() const { return reinterpret_cast<HFONT>(loadAt<uintptr_t>(field("currentFontHandle"))); }

 private:
  template <class F>
  F fn(const char* method, int bytes) const {
    auto f = lib_.jni<F>(std::string("Java_vostrel_sys_PrinterJob_") + method, bytes);
    if (!f) {
      ADD_FAILURE() << method << "@" << bytes << " not exported";
      std::abort();
    }
    return f;
  }
  template <class R>
  R call(const char* method) {
    return fn<R(JNICALL*)(JNIEnv*, jobject)>(method, 8)(vm_.env(), obj_);
  }
  jint measure(const char* method, const std::string& utf) {
    return fn<jint(JNICALL*)(JNIEnv*, jobject, jstring)>(method, 12)(vm_.env(), obj_, vm_.newString(utf));
  }

  fakejni::Vm vm_;
  testsupport::NativeLibrary lib_;
  jobject obj_;
};

LOGFONTA logFontOf(HFONT font) {
  LOGFONTA lf{};
  EXPECT_EQ(static_cast<int>(sizeof lf), GetObjectA(font, sizeof lf, &lf));
  return lf;
}

bool isFont(HFONT font) { return GetObjectType(font) == OBJ_FONT; }

class PrinterJobDll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(job.loaded());
    job.construct(false);
    ASSERT_EQ(0, job.field("status")) << "no default printer: is the test CUPS running?";
  }
  void TearDown() override { job.end(); }
  Job job;
};

TEST_F(PrinterJobDll, DefaultPrinterGivesTheRecordsAndAnA4DeviceContextAt300Dpi) {
  for (const char* f : {"pdlgHandle", "pdcHandle", "docInfoHandle", "oldFontHandle", "currentFontHandle"})
    EXPECT_NE(0, job.field(f)) << f;
  const jint request = job.field("pdlgHandle");
  EXPECT_EQ(request + 16, job.field("pdcHandle"));
  EXPECT_EQ(66u, loadAt<uint32_t>(request, 0));
  EXPECT_EQ(0x500u, loadAt<uint32_t>(request, 20));
  EXPECT_EQ(OBJ_DC, static_cast<int>(GetObjectType(job.dc())));
  EXPECT_EQ(nullptr, job.savedFont());
  EXPECT_EQ(nullptr, job.currentFont());
  EXPECT_EQ(300, GetDeviceCaps(job.dc(), LOGPIXELSX));
  EXPECT_EQ(2479, job.hpixels());
  EXPECT_EQ(3508, job.vpixels());
  EXPECT_EQ(209, job.hsize());
  EXPECT_EQ(297, job.vsize());
}

TEST_F(PrinterJobDll, SetFontMakesTheRomanFaceOfTwentyPixelsPerSize) {
  const HGDIOBJ before = GetCurrentObject(job.dc(), OBJ_FONT);
  EXPECT_EQ(0, job.restoreFont());  // nothing saved yet: nothing changes
  EXPECT_EQ(before, GetCurrentObject(job.dc(), OBJ_FONT));
  EXPECT_EQ(nullptr, job.currentFont());

  EXPECT_EQ(1, job.setFont(10, false));
  const LOGFONTA lf = logFontOf(job.currentFont());
  EXPECT_EQ(-200, lf.lfHeight);
  EXPECT_EQ(0, lf.lfWidth);
  EXPECT_EQ(400, lf.lfWeight);
  EXPECT_EQ(0, lf.lfItalic + lf.lfUnderline + lf.lfStrikeOut + lf.lfCharSet);
  EXPECT_EQ(OUT_TT_PRECIS, lf.lfOutPrecision);
  EXPECT_EQ(FF_ROMAN, lf.lfPitchAndFamily);
  EXPECT_STREQ("Times Roman", lf.lfFaceName);
  EXPECT_EQ(nullptr, job.savedFont());
  EXPECT_EQ(job.currentFont(), GetCurrentObject(job.dc(), OBJ_FONT));
  char face[LF_FACESIZE] = {};
  GetTextFaceA(job.dc(), sizeof face, face);
  EXPECT_STREQ("Liberation Serif", face);
}

// A size means 20 device pixels of character height (of cell height when
// negative), up to the page height: every larger size asks for the same
// page-high font, none wraps, and the job still prints.
TEST_F(PrinterJobDll, AbsurdFontSizesAskForAtMostAPageHighFontAndTheJobStillPrints) {
  const jint page = job.vpixels();
  ASSERT_TRUE(job.startDoc());
  ASSERT_TRUE(job.startPage());
  const jint pageHigh = (page + 19) / 20;  // the first size of a character taller than the page
  job.setFont(pageHigh, false);
  EXPECT_EQ(-page, logFontOf(job.currentFont()).lfHeight);
  const jint tallest = job.stringHeight("X");
  const jint tallestWidth = job.stringWidth("Wide");
  EXPECT_GT(tallest, page);
  EXPECT_LT(tallest, 2 * page);
  for (const jint size : std::initializer_list<jint>{pageHigh + 1, 1000, 1000000, 107374183, 107374184, INT32_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(1, job.setFont(size, false));
    EXPECT_EQ(-page, logFontOf(job.currentFont()).lfHeight);
    EXPECT_EQ(tallest, job.stringHeight("X"));
    EXPECT_EQ(tallestWidth, job.stringWidth("Wide"));
    job.drawString(0, 0, "Wide");
  }
  for (const jint size : std::initializer_list<jint>{-pageHigh, -1000000, -107374184, INT32_MIN}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(1, job.setFont(size, false));
    EXPECT_EQ(page, logFontOf(job.currentFont()).lfHeight);
    EXPECT_NEAR(page, job.stringHeight("X"), 1);
    job.drawString(0, 0, "Wide");
  }
  for (const jint size : {-1, 0, 1}) {
    SCOPED_TRACE(size);
    job.setFont(size, false);
    EXPECT_GT(job.stringHeight("X"), 0);
    EXPECT_LT(job.stringHeight("X"), tallest);
  }
  // Wider than any int: the widest int, not a wrapped number.
  job.setFont(INT32_MAX, false);
  EXPECT_EQ(INT32_MAX, job.stringWidth(std::string(2000000, 'W')));
  EXPECT_TRUE(job.endPage());
  EXPECT_TRUE(job.endDoc()) << "the job was not printed";
}

TEST_F(PrinterJobDll, RestoreFontSelectsTheSavedFontAgainAndDeletesWhatNoCellHolds) {
  job.setFont(10, false);
  const HFONT ten = job.currentFont();
  EXPECT_EQ(1, job.setFont(12, true));
  const HFONT twelve = job.currentFont();
  EXPECT_EQ(ten, job.savedFont());
  EXPECT_EQ(-240, logFontOf(twelve).lfHeight);
  job.setFont(8, false);
  const HFONT eight = job.currentFont();
  EXPECT_FALSE(isFont(twelve));
  EXPECT_EQ(ten, job.savedFont());

  EXPECT_EQ(0, job.restoreFont());
  EXPECT_EQ(ten, job.currentFont());
  EXPECT_EQ(ten, job.savedFont());
  EXPECT_EQ(static_cast<HGDIOBJ>(ten), GetCurrentObject(job.dc(), OBJ_FONT));
  EXPECT_FALSE(isFont(eight));
  EXPECT_EQ(0, job.restoreFont());
  EXPECT_EQ(static_cast<HGDIOBJ>(ten), GetCurrentObject(job.dc(), OBJ_FONT));
  EXPECT_TRUE(isFont(ten));

  job.end();
  EXPECT_FALSE(isFont(ten));
  for (const char* f : {"pdlgHandle", "pdcHandle", "docInfoHandle", "oldFontHandle", "currentFontHandle"})
    EXPECT_EQ(0, job.field(f)) << f;
  job.finalize();  // the second release finds nothing to free
}

TEST_F(PrinterJobDll, TextIsTheModifiedUtf8BytesAsSingleByteCharacters) {
  job.setFont(10, false);
  const char eAcute[] = "\xC3\xA9";  // modified UTF-8 of U+00E9
  SIZE two{}, one{};
  GetTextExtentPoint32A(job.dc(), eAcute, 2, &two);
  GetTextExtentPoint32A(job.dc(), "\xE9", 1, &one);
  EXPECT_EQ(two.cx, job.stringWidth(eAcute));
  EXPECT_NE(one.cx, two.cx);
  EXPECT_EQ(two.cy, job.stringHeight(eAcute));
  EXPECT_GE(job.stringHeight("X"), 215);  // the cell of a 200-pixel character height
  EXPECT_LE(job.stringHeight("X"), 230);
  EXPECT_EQ(0, job.outstanding());
}

TEST_F(PrinterJobDll, StatusFollowsTheStartsOfDocumentAndPage) {
  EXPECT_TRUE(job.startDoc());
  EXPECT_EQ(0, job.field("status"));
  const jint docInfo = job.field("docInfoHandle");
  EXPECT_EQ(20u, loadAt<uint32_t>(docInfo));
  EXPECT_STREQ("", loadAt<const char*>(docInfo, 4));
  for (size_t offset = 8; offset < 20; offset += 4) EXPECT_EQ(0u, loadAt<uint32_t>(docInfo, offset));
  EXPECT_FALSE(job.startDoc());  // one document at a time
  EXPECT_EQ(1, job.field("status"));
  EXPECT_TRUE(job.startPage());
  EXPECT_EQ(1, job.field("status"));  // a success leaves it as it was
  EXPECT_TRUE(job.endPage());
  EXPECT_TRUE(job.endDoc());
  EXPECT_FALSE(job.endDoc());
  EXPECT_EQ(1, job.field("status"));
  EXPECT_TRUE(job.startDoc());
  EXPECT_EQ(0, job.field("status"));
}

// The page that check_pdf.sh looks for in the PDF queue's output.
TEST_F(PrinterJobDll, PrintsATestPage) {
  ASSERT_TRUE(job.startDoc());
  ASSERT_TRUE(job.startPage());
  job.setFont(10, false);
  job.drawString(300, 300, "Wine test page");
  job.setFont(20, true);
  job.drawString(300, 600, "Large");
  job.restoreFont();
  job.setFont(5, false);
  job.drawString(300, 1000, "Small caf\xC3\xA9");
  EXPECT_NE(0, job.drawLine(300, 1500, 2179, 1500));
  EXPECT_NE(0, job.drawLine(1000, 1600, 1000, 2600));
  EXPECT_TRUE(job.endPage());
  EXPECT_TRUE(job.endDoc());
}

// Fields Java made up, kept after a release, or took from another kind of
// block: every operation fails, and releasing them frees nothing.
TEST_F(PrinterJobDll, FieldsThatAreNoLiveBlocksAreNeitherUsedNorFreed) {
  const char* const fields[] = {"pdlgHandle", "pdcHandle", "docInfoHandle", "oldFontHandle", "currentFontHandle"};
  job.setFont(10, false);
  const HFONT font = job.currentFont();
  jint live[5];
  for (int i = 0; i < 5; ++i) live[i] = job.field(fields[i]);

  Job released;
  released.construct(false);
  jint stale[5];
  for (int i = 0; i < 5; ++i) stale[i] = released.field(fields[i]);
  released.end();

  const struct {
    const char* what;
    jint value[5];
  } cases[] = {
      {"one", {1, 1, 1, 1, 1}},
      {"a page", {0x10000, 0x10000, 0x10000, 0x10000, 0x10000}},
      {"the top page", {-4096, -4096, -4096, -4096, -4096}},
      {"released", {stale[0], stale[1], stale[2], stale[3], stale[4]}},
      {"the next kind's live block", {live[1], live[2], live[3], live[4], live[0]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Job other;
    for (int i = 0; i < 5; ++i) other.setField(fields[i], c.value[i]);
    EXPECT_FALSE(other.startDoc());
    EXPECT_FALSE(other.startPage());
    EXPECT_FALSE(other.endPage());
    EXPECT_FALSE(other.endDoc());
    EXPECT_EQ(0, other.drawLine(0, 0, 10, 10));
    other.drawString(0, 0, "x");
    EXPECT_EQ(1, other.setFont(12, true));
    EXPECT_EQ(0, other.restoreFont());
    EXPECT_EQ(0, other.stringWidth("x") | other.stringHeight("x"));
    EXPECT_EQ(0, other.hpixels() | other.vpixels() | other.hsize() | other.vsize());
    other.end();
    other.finalize();
  }
  EXPECT_EQ(OBJ_DC, static_cast<int>(GetObjectType(job.dc()))) << "the live job is untouched";
  EXPECT_EQ(font, job.currentFont());
  EXPECT_TRUE(isFont(font));
  EXPECT_EQ(2479, job.hpixels());
}

// Run with CUPS_SERVER at a socket where no CUPS listens.
TEST(NoPrinter, ConstructorLeavesTheFieldsAndEveryOperationFailsSafely) {
  Job job;
  ASSERT_TRUE(job.loaded());
  for (const char* f : {"pdlgHandle", "pdcHandle", "docInfoHandle", "oldFontHandle", "currentFontHandle"})
    job.setField(f, 7);
  job.construct(false);
  EXPECT_EQ(-1, job.field("status"));
  for (const char* f : {"pdlgHandle", "pdcHandle", "docInfoHandle", "oldFontHandle", "currentFontHandle"})
    EXPECT_EQ(7, job.field(f)) << f;

  Job fresh;
  fresh.construct(false);
  EXPECT_EQ(-1, fresh.field("status"));
  EXPECT_EQ(0, fresh.field("pdcHandle"));
  EXPECT_FALSE(fresh.startDoc());
  EXPECT_EQ(1, fresh.field("status"));
  EXPECT_FALSE(fresh.startPage());
  EXPECT_FALSE(fresh.endPage());
  EXPECT_FALSE(fresh.endDoc());
  EXPECT_EQ(1, fresh.setFont(10, true));
  EXPECT_EQ(0, fresh.restoreFont());
  EXPECT_EQ(0, fresh.drawLine(0, 0, 10, 10));
  fresh.drawString(0, 0, "x");
  EXPECT_EQ(0, fresh.stringWidth("x"));
  EXPECT_EQ(0, fresh.stringHeight("x"));
  EXPECT_EQ(0, fresh.hpixels() | fresh.vpixels() | fresh.hsize() | fresh.vsize());
  fresh.end();
  fresh.finalize();
  EXPECT_EQ(0, fresh.outstanding());
}

}  // namespace
