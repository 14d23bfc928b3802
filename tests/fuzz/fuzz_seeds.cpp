// Writes the seed corpora of the fuzz targets from the test fixtures: real
// Steim-1 blocks and small, valid ring buffer files.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "le.h"
#include "ringstore.h"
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

  // Rings the store itself wrote: one filling up, one wrapped, with SOH records.
  const fs::path stores = root / "ring_store";
  fs::create_directories(stores);
  for (int wrapped = 0; wrapped < 2; ++wrapped) {
    const std::string path = (stores / (wrapped ? "wrapped" : "filling")).string();
    RsRing* store = nullptr;
    if (rsCreateRingBuffer(path.c_str(), 4, 4096, 2, 1, &store, 1 | 2) != RS_OK) return 1;
    uint8_t label[RS_SOH_LABEL_SIZE] = "battery voltage [V]";
    rsAddSohLabel(store, 0, label);
    uint8_t cal[RS_SOH_CAL_SIZE] = {};
    rsAddSohCal(store, cal);
    for (size_t i = 0; i < (wrapped ? 6u : 2u); ++i) {
      std::vector<uint8_t> p(ring.block(i % ring.blockCount()), ring.block(i % ring.blockCount()) + 4096);
      std::memcpy(p.data() + 8, "KRUC 00HHZCZ", 12);
      LE_SET(p.data(), rbf::XBlockHeader, dStartTime, 1.7e9 + 40.0 * static_cast<double>(i));
      rsAddPacket(store, p.data());
    }
    rsCloseRingBuffer(store);
  }
  const uint8_t alarm[12] = {0xD2, 0x04, 0, 0, 0x34, 0x12, 0, 0, 0x56, 0, 0, 0};
  write(root / "alarm" / "seed", alarm, sizeof alarm);

  // SeedLink conversations: a client of each kind, one command per line.
  const char* const conversations[] = {
      "HELLO\r\nCAT\r\nINFO ID\r\nINFO STREAMS\r\nBYE\r\n",
      "STATION KRUC CZ\r\nSELECT 00HHZ.D\r\nSELECT !HHN\r\nDATA 000040\r\nEND\r\nINFO STATIONS\r\n",
      "STATION K??C\r\nTIME 2023,11,14,22,13,20 2023,11,14,22,20,00\r\nEND\r\n",
      "SELECT HH?\r\nFETCH 00007F 2023,11,14,22,14,00\r\n", "DATA\r\n",
      // What libslink 2.7 and 4.x send on a resume, in batch mode, and the INFO levels.
      "HELLO\rCAPABILITIES SLPROTO:3.1 CAP EXTREPLY NSWILDCARD BATCH\rSTATION KRUC CZ\rDATA 000081\rEND\r",
      "CAPABILITIES EXTREPLY\r\nBATCH\r\nSTATION KRUC CZ\r\nSELECT 00HHZ.D\r\nDATA 81\r\nEND\r\n",
      "HELLO\r\nCAPABILITIES EXTREPLY\r\nSTATION KR* CZ\r\nFETCH C1\r\nEND\r\nINFO ID\r\nHELLO\r\n",
      "INFO CAPABILITIES\r\nINFO CONNECTIONS\r\nINFO GAPS\r\nINFO ALL\r\nINFO FORMATS\r\n",
      "STATION K*C\r\nDATA 1000000 2023,02,31,00,00,00\r\nDATA FFFFF0\r\nEND\r\nSELECT X\r\nBYE\r\n"};
  fs::create_directories(root / "seedlink");
  for (size_t i = 0; i < sizeof conversations / sizeof conversations[0]; ++i)
    write(root / "seedlink" / ("client" + std::to_string(i)), reinterpret_cast<const uint8_t*>(conversations[i]),
          std::strlen(conversations[i]));
  return 0;
}
