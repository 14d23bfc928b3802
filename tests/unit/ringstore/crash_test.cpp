// A writer process is killed with SIGKILL at random moments while it appends,
// round after round, on the same file. After each kill the ring must open,
// the reader must accept it, every packet whose add (or covering flush)
// returned success must be there (unless newer ones pushed it out of the
// ring), and the ring must hold exactly the packets of a contiguous run of
// sequence numbers, each byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "packets.h"
#include "rbf_reader.h"
#include "ringstore.h"

using namespace rstest;

namespace {

constexpr uint32_t kBufferPackets = 7;

// The child: appends forever, reporting each acknowledged sequence on `ack`.
[[noreturn]] void appendUntilKilled(const std::string& path, int ack, bool buffered) {
  RsRing* r = nullptr;
  if (rsOpenRingBuffer(path.c_str(), &r, 0) != RS_OK) _exit(3);
  if (buffered && rsSetAppendBuffer(r, kBufferPackets, 0) != RS_OK) _exit(4);
  uint32_t next = r->newestSequence + 1;
  for (uint32_t i = 1;; ++i, ++next) {
    if (rsAddPacket(r, packet(next).data()) != RS_OK) _exit(5);
    uint32_t acked = next;
    if (buffered) {
      if (i % 5 != 0) continue;
      if (rsFlushAppendBuffer(r) != RS_OK) _exit(6);
    }
    if (write(ack, &acked, sizeof acked) != sizeof acked) _exit(7);
  }
}

uint32_t lastAcknowledged(int fd) {
  uint32_t last = 0, v = 0;
  while (read(fd, &v, sizeof v) == sizeof v) last = v;
  return last;
}

}  // namespace

TEST(CrashLoop, NothingAcknowledgedIsLostWhenTheWriterIsKilled) {
  const std::string path = freshPath("crash");
  constexpr int32_t kCapacity = 97;  // small, so rounds wrap often
  RsRing* r = nullptr;
  ASSERT_EQ(rsCreateRingBuffer(path.c_str(), kCapacity, 0, 0, 0, &r, RS_CREATE_WRAP), RS_OK);
  ASSERT_EQ(rsCloseRingBuffer(r), RS_OK);

  packet(1);  // builds the packet fixtures once, before any child starts
  std::mt19937 rng(20240611);
  uint32_t acknowledged = 0;
  int kills = 0;
  // 60 rounds in the ordinary run; kill_soak.sh asks for more.
  const char* asked = std::getenv("RINGSTORE_KILL_ROUNDS");
  const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 60;
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      appendUntilKilled(path, fds[1], round % 3 == 2);
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 25000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, exit " << WEXITSTATUS(status);
    ++kills;
    acknowledged = std::max(acknowledged, lastAcknowledged(fds[0]));
    close(fds[0]);

    ASSERT_EQ(rsOpenRingBuffer(path.c_str(), &r, 0), RS_OK) << "round " << round;
    const uint32_t newest = r->newestSequence, count = rsGetPacketCount(r);
    ASSERT_GE(newest, acknowledged) << "round " << round;
    // A full ring drops its oldest packets (up to one write-out's worth) in a
    // commit of their own before new ones overwrite them; killed in between,
    // it holds that many fewer.
    ASSERT_LE(count, std::min<uint32_t>(newest, kCapacity));
    ASSERT_GE(count, std::min<uint32_t>(newest, kCapacity - kBufferPackets));
    std::vector<uint8_t> b(RS_PACKET_SIZE);
    for (uint32_t seq = newest - count + 1; seq <= newest; ++seq) {
      ASSERT_EQ(rsReadNextPacket(r, b.data()), RS_OK);
      ASSERT_EQ(b, packet(seq)) << "round " << round << " sequence " << seq;
    }
    ASSERT_EQ(rsCloseRingBuffer(r), RS_OK);
    rbf::ReaderState* s = nullptr;
    ASSERT_EQ(rbf::openReader(path.c_str(), &s), rbf::OpenResult::Ok);
    EXPECT_EQ(s->ulHeadIndex, (newest - 1) % kCapacity);
    rbf::closeReader(s);
  }
  EXPECT_EQ(kills, rounds);
  EXPECT_GT(acknowledged, 500u);  // the rounds did real work
}
