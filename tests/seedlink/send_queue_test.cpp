// A connection's send queue: bytes come out in the order they were queued
// however the writes cut them, the count of bytes queued is exact, and an
// owner (a packet's records, a reply) is let go only once the last of its
// bytes is written, never before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "send_queue.h"

namespace {

using seedlink::SendQueue;

// What a write of at most `most` bytes would take from the front.
std::string take(SendQueue& q, size_t most) {
  std::string out;
  for (size_t i = 0; i < q.count() && out.size() < most; ++i) {
    const seedlink::Piece& p = q.front()[i];
    out.append(p.data, std::min(p.size, most - out.size()));
  }
  q.consume(out.size());
  return out;
}

TEST(SeedlinkSendQueue, OwnersHeldUntilTheirLastByteIsWritten) {
  auto packet = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"aaaa", "bbbb", "cccc"});
  auto reply = std::make_shared<const std::string>("OK\r\n");
  const std::weak_ptr<const void> packetAlive = packet, replyAlive = reply;
  SendQueue q;
  for (const std::string& r : *packet) q.push(r.data(), r.size(), packet);
  q.push(reply->data(), reply->size(), reply);
  q.push(reply->data(), 0, reply);  // nothing: no range
  packet.reset();
  reply.reset();
  EXPECT_EQ(q.bytes(), 16u);
  EXPECT_EQ(q.count(), 4u);

  EXPECT_EQ(take(q, 6), "aaaabb");
  EXPECT_EQ(q.bytes(), 10u);
  EXPECT_EQ(q.count(), 3u);
  EXPECT_EQ(std::string(q.front()->data, q.front()->size), "bb") << "a range written in part is shortened";
  EXPECT_FALSE(packetAlive.expired());
  EXPECT_EQ(take(q, 5), "bbccc");
  EXPECT_FALSE(packetAlive.expired()) << "one byte of the packet is still queued";
  EXPECT_EQ(take(q, 1), "c");
  EXPECT_TRUE(packetAlive.expired()) << "the packet goes with its last byte";
  EXPECT_FALSE(replyAlive.expired());
  EXPECT_EQ(take(q, 100), "OK\r\n");
  EXPECT_TRUE(replyAlive.expired());
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.count(), 0u);
}

TEST(SeedlinkSendQueue, LongStreamsComeOutWholeInOrder) {
  // Packets of 1 to 7 records of 5 bytes, queued while writes of varied
  // sizes take from the front: the array is compacted many times over.
  SendQueue q;
  std::string expected, got;
  std::vector<std::weak_ptr<const void>> owners;
  std::vector<size_t> ownerEnds;  // the stream's length once each owner's last byte is written
  for (int packet = 0; packet < 3000; ++packet) {
    auto records = std::make_shared<std::vector<std::string>>();
    for (int r = 0; r < 1 + packet % 7; ++r)
      records->push_back(std::string(4, static_cast<char>('a' + (packet + r) % 26)) + "|");
    for (const std::string& r : *records) {
      q.push(r.data(), r.size(), std::shared_ptr<const std::vector<std::string>>(records));
      expected += r;
    }
    owners.push_back(records);
    ownerEnds.push_back(expected.size());
    records.reset();  // the queue's references only
    if (packet % 3 == 0) {
      got += take(q, static_cast<size_t>(packet % 1013));
      for (size_t k = 0; k < owners.size(); ++k)
        ASSERT_EQ(owners[k].expired(), ownerEnds[k] <= got.size())
            << "owner " << k << " after " << got.size() << " bytes";
    }
    ASSERT_EQ(q.bytes(), expected.size() - got.size());
  }
  while (!q.empty()) got += take(q, 4093);
  EXPECT_EQ(got, expected);
  for (const auto& o : owners) EXPECT_TRUE(o.expired());
}

TEST(SeedlinkSendQueue, ClearLetsEveryOwnerGo) {
  auto a = std::make_shared<const std::string>("abc"), b = std::make_shared<const std::string>("de");
  const std::weak_ptr<const void> aAlive = a, bAlive = b;
  SendQueue q;
  q.push(a->data(), a->size(), a);
  q.push(b->data(), b->size(), b);
  a.reset();
  b.reset();
  take(q, 1);
  q.clear();
  EXPECT_TRUE(aAlive.expired() && bAlive.expired());
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.count(), 0u);
}

}  // namespace
