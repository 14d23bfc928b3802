// Every client connection of the server, owned in one place: the network
// side adds and drops them here, from its callbacks and from its periodic
// tick alike, and walks them only over a snapshot, so a connection dropped
// while others are visited (by a library callback that runs at once) is
// never erased under anyone's loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace seedlink {

// A connection as the owner sees it.
class Link {
 public:
  explicit Link(std::string host) : host_(std::move(host)) {}
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  const std::string& host() const { return host_; }
  virtual ConnectionInfo describe() const = 0;
  // Closes at once, queued bytes and all; called by the owner only, once.
  virtual void shut() = 0;

 private:
  const std::string host_;
};

class Connections {
 public:
  using Ptr = std::shared_ptr<Link>;

  void add(Ptr link);
  // Forgets `link` and shuts it; false when it was not (or no longer) here,
  // so that every path that ends a connection may call it.
  bool drop(const Link* link);
  size_t size() const { return links_.size(); }
  size_t countFrom(const std::string& host) const;
  // The connections as they are now: safe to walk while any of them is
  // added or removed.
  std::vector<Ptr> snapshot() const { return links_; }
  template <class F>
  void visit(F&& f) const {
    for (const Ptr& p : snapshot()) f(*p);
  }
  // Read-only: one entry per connection, oldest first.
  std::vector<ConnectionInfo> describe() const;

 private:
  std::vector<Ptr> links_;  // in the order they came
};

}  // namespace seedlink
