// The printer job's blocks as Java may hand them back: made up, released,
// or a live block of another kind. Nothing of that is followed or freed,
// and build/release cycles return every byte. And the title a printed job
// has in CUPS. Runs on the test CUPS.
#include <cups/cups.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "address32.h"
#include "le.h"
#include "printer_job.h"
#include "printing.h"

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

// The jobs of this user on the test CUPS, from oldest to newest.
std::vector<int> jobIds() {
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ALL);
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(jobs[i].id);
  cupsFreeJobs(count, jobs);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A job's job-name and the name of its document.
struct JobNames {
  std::string job, document;
};
JobNames namesOf(int id) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/printers/PDF");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  JobNames names;
  if (ipp_attribute_t* a = ippFindAttribute(response, "job-name", IPP_TAG_NAME)) names.job = ippGetString(a, 0, nullptr);
  if (ipp_attribute_t* a = ippFindAttribute(response, "document-name-supplied", IPP_TAG_NAME))
    names.document = ippGetString(a, 0, nullptr);
  ippDelete(response);
  return names;
}

// A one-page document through the platform layer, as StartDocA gets it:
// the record's name (none for a null name), then the texts in order. The
// names of the jobs that came since (other tests print on this CUPS too).
std::vector<JobNames> printed(const char* recordName, const std::vector<std::string>& texts) {
  const std::vector<int> before = jobIds();
  printing::PrintRequest request{};
  request.lStructSize = sizeof request;
  request.Flags = printing::kReturnDc | printing::kReturnDefault;
  if (printing::printDialog(&request) == 0) return {};
  const printing::Handle dc = request.hDC;
  printing::DocInfo doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = recordName ? address32::of(recordName) : 0;
  bool ok = printing::startDoc(dc, &doc) > 0 && printing::startPage(dc) > 0;
  int y = 100;
  for (const std::string& t : texts) ok = ok && printing::textOut(dc, 100, y += 100, t.data(), static_cast<int>(t.size()));
  ok = ok && printing::endPage(dc) > 0 && printing::endDoc(dc) > 0;
  printing::deleteDc(dc);
  std::vector<JobNames> since;
  for (int id : jobIds())
    if (ok && (before.empty() || id > before.back())) since.push_back(namesOf(id));
  return since;
}

// The job and its document bear the document's name: the record's, else the
// heading the document starts with, never the file that carried it to CUPS.
// Names of this run's own, where a name can be, so that no other test's job matches.
TEST(PrintedJob, IsTitledByTheDocumentsName) {
  const std::string own = " " + std::to_string(getpid());
  const std::string named = "Seismogram of 17 December" + own, heading = "Day plot of KRUC" + own;
  const std::string cp1252 = "Caf\xe9 \x80" + own, longName = own + std::string(300, 'x');
  struct Case {
    const char* what;
    const char* recordName;
    std::vector<std::string> texts;
    std::string title;
  } cases[] = {
      {"the record's name", named.c_str(), {"Station KRUC", "19:37"}, named},
      {"a record without a name: the first text", "", {"  " + heading + " ", "19:37"}, heading},
      {"no record name at all", nullptr, {heading}, heading},
      {"code page 1252 bytes", cp1252.c_str(), {}, "Caf\xc3\xa9 \xe2\x82\xac" + own},
      {"a name beyond an IPP name's 255 bytes", longName.c_str(), {}, longName.substr(0, 255)},
      {"nothing to name it by", "", {}, "Untitled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<JobNames> since = printed(c.recordName, c.texts);
    const auto job = std::find_if(since.begin(), since.end(), [&](const JobNames& n) { return n.job == c.title; });
    ASSERT_NE(since.end(), job) << "no new job named \"" << c.title << "\" among " << since.size();
    EXPECT_EQ(c.title, job->document);
  }
}

}  // namespace
