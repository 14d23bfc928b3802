#include "send_queue.h"

namespace seedlink {

void SendQueue::consume(size_t n) {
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
    if (--keeps_.front().pieces == 0) keeps_.pop_front();
  }
  // The written ranges go when none is left, or once they are most of the
  // array (each range is moved a bounded number of times).
  if (head_ == pieces_.size()) {
    pieces_.clear();
    head_ = 0;
  } else if (head_ >= 256 && head_ * 2 >= pieces_.size()) {
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void SendQueue::clear() {
  pieces_.clear();
  keeps_.clear();
  head_ = 0;
  bytes_ = 0;
}

}  // namespace seedlink
