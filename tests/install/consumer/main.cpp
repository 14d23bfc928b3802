// A user's program on the C interfaces of the ring store and the base
// library: makes a ring, reopens it, reads back what it holds and its Y-file
// header, then prints the library's version. Usage: consumer DIR.
#include <basert.h>
#include <ringstore.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "FAIL: %s\n", what);
  ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/consumer.rbf";
  uint8_t label[RS_SOH_LABEL_SIZE] = "battery voltage [V]";
  RsRing* ring = nullptr;
  check(rsCreateRingBuffer(path.c_str(), 16, 0, 2, 1, &ring, RS_CREATE_REPLACE) == RS_OK, "create");
  if (!ring) return 1;
  check(rsAddSohLabel(ring, 1, label) == RS_OK, "add SOH label");
  check(rsCloseRingBuffer(ring) == RS_OK, "close");

  ring = nullptr;
  check(rsOpenRingBuffer(path.c_str(), &ring, 0) == RS_OK, "reopen");
  if (!ring) return 1;
  check(ring->maxEntry == 15 && rsGetPacketCount(ring) == 0, "an empty ring of 16 slots");
  check(rsGetPacketSize(ring) == RS_PACKET_SIZE, "packet size");
  uint8_t back[RS_SOH_LABEL_SIZE] = {};
  check(rsReadSohLabel(ring, 1, back) == RS_OK && std::memcmp(back, label, sizeof label) == 0, "SOH label read back");
  check(rsReadSohLabel(ring, 0, back) == RS_NOT_FOUND, "a label never written");
  void* record = BASE_ALLOC(52);
  check(record && rsReadYFileHeader(ring, record) == RS_OK, "Y-file header");
  rsReleaseYFileHeader(record);
  check(rsCloseRingBuffer(ring) == RS_OK, "close again");

  std::printf("ringstore %s\n", rsVersion());
  return failures == 0 ? 0 : 1;
}
