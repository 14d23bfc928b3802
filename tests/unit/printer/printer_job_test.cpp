// The printer job's blocks as Java may hand them back: made up, released,
// or a live block of another kind. Nothing of that is followed or freed,
// and build/release cycles return every byte. Runs on the test CUPS.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer_job.h"

namespace {

using printerjob::Blocks;

void* at(uintptr_t address) { return reinterpret_cast<void*>(address); }

Blocks allAt(void* p) { return Blocks{p, p, p, p, p}; }

// Each field holding the live block of the next field's kind.
Blocks rotated(const Blocks& b) {
  return Blocks{b.deviceMember, b.docInfo, b.savedFontCell, b.currentFontCell, b.request};
}

printerjob::Creation built() {
  printerjob::Creation c = printerjob::create(false);
  EXPECT_EQ(printerjob::kReady, c.status) << "no default printer: is the test CUPS running?";
  return c;
}

// Every operation on the blocks gives its failure value.
void expectEveryOperationFails(const Blocks& b, const std::string& what) {
  SCOPED_TRACE(what);
  const printing::Handle dc = printerjob::deviceAt(b.deviceMember);
  EXPECT_EQ(0u, dc);
  EXPECT_FALSE(printerjob::startDoc(dc, b.docInfo));
  EXPECT_FALSE(printerjob::startPage(dc));
  EXPECT_FALSE(printerjob::endPage(dc));
  EXPECT_FALSE(printerjob::endDoc(dc));
  EXPECT_EQ(0, printerjob::drawLine(dc, 0, 0, 10, 10));
  printerjob::drawString(dc, 0, 0, "x");
  EXPECT_EQ(0, printerjob::measure(dc, "x").cx);
  EXPECT_EQ(0, printerjob::deviceCaps(dc, printing::kHorzRes));
  EXPECT_EQ(1, printerjob::setFont(dc, b.savedFontCell, b.currentFontCell, 10, true));
  EXPECT_EQ(0, printerjob::restoreFont(dc, b.savedFontCell, b.currentFontCell));
}

TEST(PrinterJobBlocks, BlocksThatAreNotLiveAreNeitherUsedNorFreed) {
  printerjob::Creation live = built();
  printerjob::setFont(printerjob::deviceAt(live.blocks.deviceMember), live.blocks.savedFontCell,
                      live.blocks.currentFontCell, 10, false);
  printerjob::Creation released = built();
  const Blocks stale = released.blocks;
  printerjob::release(released.blocks);

  int local = 0;
  const struct {
    const char* what;
    Blocks blocks;
  } cases[] = {
      {"none", Blocks{}},
      {"one", allAt(at(1))},
      {"a page", allAt(at(0x10000))},
      {"the top page", allAt(at(0xFFFFF000u))},
      {"not from the heap", allAt(&local)},
      {"released", stale},
      {"the next kind's live block", rotated(live.blocks)},
  };
  for (const auto& c : cases) {
    // deviceMember of the rotated case is the live docInfo, not a request's hDC.
    expectEveryOperationFails(c.blocks, c.what);
    printerjob::release(c.blocks);  // frees nothing (ASan and valgrind watch)
  }

  const printing::Handle dc = printerjob::deviceAt(live.blocks.deviceMember);
  EXPECT_EQ(2479, printerjob::deviceCaps(dc, printing::kHorzRes)) << "the live job is untouched";
  EXPECT_NE(0u, *static_cast<uint32_t*>(live.blocks.currentFontCell));
  printerjob::release(live.blocks);
  expectEveryOperationFails(live.blocks, "after its release");
  printerjob::release(live.blocks);
}

TEST(PrinterJobBlocks, TwoFieldsOnOneBlockReleaseItOnce) {
  printerjob::Creation job = built();
  const printing::Handle dc = printerjob::deviceAt(job.blocks.deviceMember);
  printerjob::setFont(dc, job.blocks.savedFontCell, job.blocks.currentFontCell, 10, false);
  printerjob::setFont(dc, job.blocks.savedFontCell, job.blocks.currentFontCell, 12, true);
  Blocks twice = job.blocks;
  twice.request = static_cast<uint8_t*>(job.blocks.deviceMember) - 16;
  printerjob::release(twice);
  printerjob::release(job.blocks);
}

size_t heapInUse() { return mallinfo2().uordblks; }

// One job's life: built, fonts switched, measured, released.
void cycle() {
  printerjob::Creation c = built();
  const Blocks& b = c.blocks;
  const printing::Handle dc = printerjob::deviceAt(b.deviceMember);
  printerjob::setFont(dc, b.savedFontCell, b.currentFontCell, 10, false);
  printerjob::setFont(dc, b.savedFontCell, b.currentFontCell, 12, true);
  printerjob::setFont(dc, b.savedFontCell, b.currentFontCell, 8, false);
  printerjob::restoreFont(dc, b.savedFontCell, b.currentFontCell);
  EXPECT_GT(printerjob::measure(dc, "Leak").cx, 0);
  printerjob::release(b);
}

TEST(PrinterJobBlocks, BuildReleaseCyclesReturnEveryByte) {
  // Under a leak checker (valgrind, LeakSanitizer) a few cycles suffice: it
  // judges every block at exit, and glibc's counts are not the checker's.
  const bool checked = std::getenv("VOSTREL_LEAK_CHECKER") != nullptr;
#if defined(__SANITIZE_ADDRESS__)
  const bool sanitized = true;
#else
  const bool sanitized = false;
#endif
  if (checked || sanitized) {
    for (int i = 0; i < 5; ++i) cycle();
    GTEST_SKIP() << "heap counts left to the leak checker";
  }
  // cairo keeps the last 256 scaled fonts it made (four per cycle here) and
  // fontconfig and CUPS fill caches once: grown by cycle 80, flat after.
  // A reconnection to CUPS under load may still grow it once, so a leak is
  // growth in each of two windows of 100 cycles; even a lost 4-byte font
  // cell (a 16-byte chunk) per cycle shows in both.
  for (int i = 0; i < 100; ++i) cycle();
  size_t grown[2];
  for (size_t& g : grown) {
    const size_t before = heapInUse();
    for (int i = 0; i < 100; ++i) cycle();
    const size_t after = heapInUse();
    g = after > before ? after - before : 0;
  }
  EXPECT_FALSE(grown[0] >= 1024 && grown[1] >= 1024) << "heap grew by " << grown[0] << " and " << grown[1] << " bytes";
}

}  // namespace
