// What a connection has queued for its client: byte ranges to write in
// order, each kept alive by an owner (a cached packet's records, shared by
// every client, or a reply's own string) until its last byte is written.
// The ranges lie in one array, so a gathered write takes them as they are;
// an owner is held once for all the consecutive ranges it keeps (a run of
// one packet's records), not once per range.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace seedlink {

struct Piece {
  const char* data;
  size_t size;
};

class SendQueue {
 public:
  // Adds `n` bytes at `data` (none when n is 0), alive while `owner` is.
  template <class T>
  void push(const char* data, size_t n, const std::shared_ptr<T>& owner) {
    if (n == 0) return;
    if (keeps_.size() == keepsHead_ || keeps_.back().owner.get() != owner.get()) keeps_.push_back({owner, 0});
    ++keeps_.back().pieces;
    pieces_.push_back({data, n});
    bytes_ += n;
  }
  // `n` bytes from the front are written: whole ranges leave (their owner
  // is let go after its last one), a part of one shortens it.
  void consume(size_t n);
  void clear();

  bool empty() const { return bytes_ == 0; }
  size_t bytes() const { return bytes_; }  // not yet written
  // The ranges not yet written, in order: count() of them from front().
  const Piece* front() const { return pieces_.data() + head_; }
  size_t count() const { return pieces_.size() - head_; }

 private:
  struct Keep {
    std::shared_ptr<const void> owner;
    size_t pieces;  // the consecutive ranges it keeps that are not yet written
  };
  // Written ones before head_ and keepsHead_, dropped now and then.
  std::vector<Piece> pieces_;
  size_t head_ = 0;
  size_t bytes_ = 0;
  std::vector<Keep> keeps_;  // in the order of their ranges
  size_t keepsHead_ = 0;
};

}  // namespace seedlink
