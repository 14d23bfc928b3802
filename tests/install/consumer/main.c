/* A user's C99 program on the C interfaces of the ring store and the base
   library: makes a ring, reopens it, reads back what it holds and its Y-file
   header, then prints the library's version. Usage: consumer DIR. */
#include <basert.h>
#include <ringstore.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "FAIL: %s\n", what);
  ++failures;
}

int main(int argc, char** argv) {
  char path[4096];
  uint8_t label[RS_SOH_LABEL_SIZE] = "battery voltage [V]";
  uint8_t back[RS_SOH_LABEL_SIZE];
  RsRing* ring = NULL;
  void* record;
  if (argc != 2 || strlen(argv[1]) > sizeof path - 32) {
    fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  sprintf(path, "%s/consumer-c.rbf", argv[1]);
  check(rsCreateRingBuffer(path, 16, 0, 2, 1, &ring, RS_CREATE_REPLACE | RS_CREATE_WRAP) == RS_OK, "create");
  if (!ring) return 1;
  check(rsAddSohLabel(ring, 1, label) == RS_OK, "add SOH label");
  check(rsCloseRingBuffer(ring) == RS_OK, "close");

  ring = NULL;
  check(rsOpenRingBuffer(path, &ring, 0) == RS_OK, "reopen");
  if (!ring) return 1;
  check(ring->maxEntry == 15 && rsGetPacketCount(ring) == 0, "an empty ring of 16 slots");
  check(rsGetPacketSize(ring) == RS_PACKET_SIZE, "packet size");
  check(sizeof(RsCalRecord) == RS_SOH_CAL_SIZE, "the calibration record's size in C");
  memset(back, 0, sizeof back);
  check(rsReadSohLabel(ring, 1, back) == RS_OK && memcmp(back, label, sizeof label) == 0, "SOH label read back");
  check(rsReadSohLabel(ring, 0, back) == RS_NOT_FOUND, "a label never written");
  record = BASE_ALLOC(52);
  check(record && rsReadYFileHeader(ring, record) == RS_OK, "Y-file header");
  rsReleaseYFileHeader(record);
  check(rsCloseRingBuffer(ring) == RS_OK, "close again");

  printf("ringstore %s\n", rsVersion());
  return failures == 0 ? 0 : 1;
}
