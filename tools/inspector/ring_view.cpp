#include "ring_view.h"

#include <algorithm>
#include <cstring>

#include "le.h"
#include "output_file.h"

namespace inspector {

using rbf::FileHeader;
using rbf::XBlockHeader;

namespace {

std::string rawField(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string textField(const uint8_t* p, size_t n) {
  const void* nul = std::memchr(p, 0, n);
  return rawField(p, nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n);
}

constexpr uint64_t kSeekLimit = uint64_t{1} << 31;

}  // namespace

double FileHeaderView::rate() const { return rbf::sampleRateOf(sampleRate, sampleRateDivisor); }

FileHeaderView parseFileHeader(const uint8_t raw[rbf::FILE_HEADER_SIZE]) {
  FileHeaderView h;
  h.networkId = rawField(LE_CPTR(raw, FileHeader, achNetworkId), sizeof FileHeader::achNetworkId);
  h.stationPart1 = rawField(LE_CPTR(raw, FileHeader, achStationIdPart1), sizeof FileHeader::achStationIdPart1);
  h.stationPart2 = rawField(LE_CPTR(raw, FileHeader, achStationIdPart2), sizeof FileHeader::achStationIdPart2);
  h.orientation = rawField(LE_CPTR(raw, FileHeader, achOrientation), sizeof FileHeader::achOrientation);
  h.latitude = LE_GET(raw, FileHeader, fLatitude);
  h.longitude = LE_GET(raw, FileHeader, fLongitude);
  h.elevation = LE_GET(raw, FileHeader, fElevation);
  h.sampleRate = LE_GET(raw, FileHeader, usSampleRate);
  h.sampleRateDivisor = LE_GET(raw, FileHeader, usSampleRateDivisor);
  h.sampleCount = LE_GET(raw, FileHeader, ulSampleCount);
  h.startTime = LE_GET(raw, FileHeader, ulStartTime);
  h.responseName = textField(LE_CPTR(raw, FileHeader, achResponseName), sizeof FileHeader::achResponseName);
  h.sensitivityFreq = LE_GET(raw, FileHeader, fSensitivityFreq);
  h.sensitivity = LE_GET(raw, FileHeader, fSensitivity);
  h.sensorType = textField(LE_CPTR(raw, FileHeader, szSensorType), sizeof FileHeader::szSensorType);
  h.sensitivityUnits = textField(LE_CPTR(raw, FileHeader, szSensitivityUnits), sizeof FileHeader::szSensitivityUnits);
  return h;
}

BlockHeaderView parseBlockHeader(const uint8_t block[rbf::XBLOCK_SIZE]) {
  return {LE_GET(block, XBlockHeader, dStartTime), LE_GET(block, XBlockHeader, dEndTime),
          LE_GET(block, XBlockHeader, usNumberOfSamples), LE_GET(block, XBlockHeader, sSampleRate)};
}

bool fileSizeOf(const std::string& path, uint64_t* size) { return files::sizeOf(path, size); }

std::string readerMessage(rbf::OpenResult r) {
  std::string m = rbf::openMessage(r) ? rbf::openMessage(r) : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

std::unique_ptr<RingView> RingView::open(const std::string& path, rbf::OpenResult* result) {
  rbf::ReaderState* state = nullptr;
  *result = rbf::openReader(path.c_str(), &state);
  if (*result != rbf::OpenResult::Ok) return nullptr;
  uint64_t size = 0;
  if (!fileSizeOf(path, &size)) size = 0;
  return std::unique_ptr<RingView>(new RingView(state, size));
}

RingView::RingView(rbf::ReaderState* state, uint64_t fileSize) : state_(state), fileSize_(fileSize) {
  const uint64_t inFile = fileSize_ > dataOffset() ? (fileSize_ - dataOffset()) / rbf::XBLOCK_SIZE : 0;
  // Blocks starting at 2^31 or beyond are out of the reader's seek range.
  const uint64_t belowLimit =
      dataOffset() < kSeekLimit ? (kSeekLimit - dataOffset() + rbf::XBLOCK_SIZE - 1) / rbf::XBLOCK_SIZE : 0;
  reachable_ = std::min(inFile, belowLimit);
}

RingView::~RingView() { rbf::closeReader(state_); }

std::vector<IndexRun> RingView::runs() const {
  if (empty()) return {};
  if (!wrapped()) return {{tail(), head()}};
  return {{tail(), maxIndex()}, {0, head()}};
}

uint64_t RingView::blockCount() const {
  uint64_t n = 0;
  for (const IndexRun& r : runs()) n += r.size();
  return n;
}

bool RingView::positionOf(uint32_t index, uint64_t* position) const {
  uint64_t before = 0;
  for (const IndexRun& r : runs()) {
    if (index >= r.first && index <= r.last) {
      *position = before + (index - r.first);
      return true;
    }
    before += r.size();
  }
  return false;
}

uint32_t RingView::indexAt(uint64_t position) const {
  for (const IndexRun& r : runs()) {
    if (position < r.size()) return static_cast<uint32_t>(r.first + position);
    position -= r.size();
  }
  return head();
}

std::vector<IndexRun> RingView::runsBetween(uint32_t from, uint32_t to) const {
  std::vector<IndexRun> out;
  uint64_t a, b;
  if (!positionOf(from, &a) || !positionOf(to, &b) || a > b) return out;
  // Walk the ring's runs by position, clipping each to [a, b].
  uint64_t before = 0;
  for (const IndexRun& r : runs()) {
    const uint64_t start = before, end = before + r.size() - 1;  // positions of this run
    before += r.size();
    if (end < a || start > b) continue;
    const uint64_t s = std::max(start, a), e = std::min(end, b);
    out.push_back({static_cast<uint32_t>(r.first + (s - start)), static_cast<uint32_t>(r.first + (e - start))});
  }
  return out;
}

bool RingView::reachablePart(const IndexRun& run, IndexRun* part) const {
  if (!reachable(run.first)) return false;
  *part = {run.first, reachable(run.last) ? run.last : static_cast<uint32_t>(reachable_ - 1)};
  return true;
}

bool RingView::beyondPart(const IndexRun& run, IndexRun* part) const {
  if (reachable(run.last)) return false;
  *part = {reachable(run.first) ? static_cast<uint32_t>(reachable_) : run.first, run.last};
  return true;
}

uint64_t RingView::unreachableCount() const {
  uint64_t n = 0;
  IndexRun beyond;
  for (const IndexRun& r : runs())
    if (beyondPart(r, &beyond)) n += beyond.size();
  return n;
}

bool RingView::readBlock(uint32_t index, uint8_t block[rbf::XBLOCK_SIZE]) const {
  return reachable(index) && rbf::readXBlock(state_, index, block) == 0;
}

}  // namespace inspector
