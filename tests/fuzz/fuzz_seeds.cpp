// Writes the seed corpora of the fuzz targets from the test fixtures: real
// Steim-1 blocks and small, valid ring buffer files.
#include <filesystem>
#include <fstream>
#include <string>

#include "le.h"
#include "ring_file.h"
#include "seismogram.h"

namespace fs = std::filesystem;

static void write(const fs::path& p, const uint8_t* data, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  testsupport::SeismogramSpec spec;
  spec.seconds = 200;
  spec.pArrival = 60;
  spec.sArrival = 70;
  const auto samples = testsupport::makeSeismogram(spec);
  testsupport::RingFile ring(510);  // data offset 8192: small files
  ring.appendSeismogram(samples, 1.7e9, spec.rate);
  for (size_t i = 0; i < ring.blockCount(); ++i)
    write(root / "xblock" / ("block" + std::to_string(i)), ring.block(i), rbf::XBLOCK_SIZE);

  testsupport::RingFile small(3);
  small.appendSeismogram(std::vector<int32_t>(samples.begin() + 6000, samples.begin() + 9000), 1.7e9, 100.0);
  write(root / "ring_file" / "valid", small.bytes().data(), small.bytes().size());
  testsupport::RingFile wrapped(1);
  wrapped.appendSeismogram(std::vector<int32_t>(samples.begin(), samples.begin() + 600), 1.7e9, 100.0);
  wrapped.setIndices(0, 1);
  write(root / "ring_file" / "wrapped", wrapped.bytes().data(), wrapped.bytes().size());
  return 0;
}
