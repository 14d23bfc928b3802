#include "ring_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "le.h"
#include "steim1_encoder.h"

namespace testsupport {

using rbf::FileHeader;
using rbf::InfoRecord;
using rbf::XBlockHeader;

XBlockBytes makeXBlock(const int32_t* samples, size_t n, int32_t previous, double startTime, double rate) {
  XBlockBytes b;
  b.bytes.assign(rbf::XBLOCK_SIZE, 0);
  b.samples = rbf::encodeSteim1(samples, n, previous, b.bytes.data() + rbf::XBLOCK_HEADER_SIZE);
  uint8_t* h = b.bytes.data();
  LE_SET(h, XBlockHeader, dStartTime, startTime);
  LE_SET(h, XBlockHeader, dEndTime, startTime + (static_cast<double>(b.samples) - 1.0) / rate);
  LE_SET(h, XBlockHeader, usNumberOfSamples, static_cast<uint16_t>(b.samples));
  LE_SET(h, XBlockHeader, sSampleRate, static_cast<int16_t>(rate));
  return b;
}

std::vector<XBlockBytes> consecutiveXBlocks(const std::vector<int32_t>& signal, size_t count, double start, double rate,
                                            const char* codes) {
  std::vector<XBlockBytes> out;
  size_t done = 0;
  while (out.size() < count && done < signal.size()) {
    // A block holds fewer than 4000 samples: offering more only costs time.
    out.push_back(makeXBlock(signal.data() + done, std::min<size_t>(signal.size() - done, 4000),
                             done ? signal[done - 1] : signal[0], start + static_cast<double>(done) / rate, rate));
    if (codes != nullptr) std::memcpy(out.back().bytes.data() + 8, codes, 12);
    done += out.back().samples;
  }
  return out;
}

RingFile::RingFile(uint32_t maxIndex) : maxIndex_(maxIndex), bytes_(rbf::dataOffsetFor(maxIndex), 0) {
  uint8_t* i = info();
  LE_SET(i, InfoRecord, ulMaxIndex, maxIndex);
  LE_SET(i, InfoRecord, ulDataOffset, dataOffset());
  LE_SET(i, InfoRecord, ulIndexOffset, rbf::RINGBUFFINDEX_OFFSET);
  uint8_t* h = header();
  std::memcpy(LE_PTR(h, FileHeader, achNetworkId), "CZ\0\0", 4);
  std::memcpy(LE_PTR(h, FileHeader, achStationIdPart1), "KRUC\0", 5);
  std::memcpy(LE_PTR(h, FileHeader, achStationIdPart2), "00", 2);
  std::memcpy(LE_PTR(h, FileHeader, achOrientation), "HHZ", 3);
  LE_SET(h, FileHeader, fLatitude, 49.0619f);
  LE_SET(h, FileHeader, fLongitude, 16.3919f);
  LE_SET(h, FileHeader, fElevation, 341.0f);
  LE_SET(h, FileHeader, usSampleRate, uint16_t{100});
  std::memcpy(LE_PTR(h, FileHeader, achResponseName), "STS2", 4);
  LE_SET(h, FileHeader, fSensitivityFreq, 1.0f);
  LE_SET(h, FileHeader, fSensitivity, 1.5e9f);
  std::strcpy(reinterpret_cast<char*>(LE_PTR(h, FileHeader, szSensorType)), "STS-2");
  std::strcpy(reinterpret_cast<char*>(LE_PTR(h, FileHeader, szSensitivityUnits)), "counts/(m/s)");
  LE_SET(h, FileHeader, ulStartTime, uint32_t{1700000000});
}

void RingFile::appendBlock(const std::vector<uint8_t>& block) {
  if (block.size() != rbf::XBLOCK_SIZE) throw std::invalid_argument("an XBlock is 4096 bytes");
  bytes_.insert(bytes_.end(), block.begin(), block.end());
  ++blocks_;
}

size_t RingFile::appendSeismogram(const std::vector<int32_t>& samples, double startTime, double rate) {
  size_t done = 0, added = 0;
  int32_t previous = samples.empty() ? 0 : samples[0];
  while (done < samples.size()) {
    XBlockBytes b = makeXBlock(samples.data() + done, samples.size() - done, previous,
                               startTime + static_cast<double>(done) / rate, rate);
    appendBlock(b.bytes);
    done += b.samples;
    previous = samples[done - 1];
    ++added;
  }
  uint8_t* h = header();
  LE_SET(h, FileHeader, ulSampleCount, LE_GET(h, FileHeader, ulSampleCount) + static_cast<uint32_t>(done));
  const uint32_t last = blocks_ == 0 ? 0 : static_cast<uint32_t>(blocks_ - 1);
  setIndices(last, 0);
  return added;
}

void RingFile::setIndices(uint32_t head, uint32_t tail) {
  LE_SET(info(), InfoRecord, ulHeadIndex, head);
  LE_SET(info(), InfoRecord, ulTailIndex, tail);
}

void RingFile::save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testsupport
