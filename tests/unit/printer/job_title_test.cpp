// The title a printed job has in CUPS: the document's name, never the
// file that carried it there. Runs on the test CUPS.
#include <cups/cups.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "address32.h"
#include "printing.h"

namespace {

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
  // 150 of \xe9 (two bytes each in UTF-8) from an even offset: byte 255 is the second of one.
  std::string accented = own + (own.size() % 2 ? "x" : ""), accentedUtf8 = accented;
  for (int i = 0; i < 150; ++i) accented += "\xe9", accentedUtf8 += "\xc3\xa9";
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
      {"cut there, but not inside a character", accented.c_str(), {}, accentedUtf8.substr(0, 254)},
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
