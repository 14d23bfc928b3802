#include "send_queue.h"

namespace seedlink {
namespace {

// Drops the first `head` entries of `v` when they are all of it, or most of
// it (so each entry is moved a bounded number of times).
template <class T>
void dropWritten(std::vector<T>& v, size_t& head) {
  if (head == v.size()) {
    v.clear();
    head = 0;
  } else if (head >= 256 && head * 2 >= v.size()) {
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
}

}  // namespace

void SendQueue::consume(size_t n) {
  if (n == bytes_) return clear();  // all written: the common case
  bytes_ -= n;
  while (n > 0) {
    Piece& p = pieces_[head_];
    if (n < p.size) {
      p.data += n;
      p.size -= n;
      break;
    }
    n -= p.size;
    ++head_;
    Keep& k = keeps_[keepsHead_];
    if (--k.pieces == 0) {
      k.owner.reset();
      ++keepsHead_;
    }
  }
  dropWritten(pieces_, head_);
  dropWritten(keeps_, keepsHead_);
}

void SendQueue::clear() {
  pieces_.clear();
  keeps_.clear();
  head_ = keepsHead_ = 0;
  bytes_ = 0;
}

}  // namespace seedlink
