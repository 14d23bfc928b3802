/*
 * Keeps the server's list of client links: add appends, drop takes one out and shuts it, and
 * counts and descriptions walk the list in order of arrival.
 */
#include "connections.h"

#include <algorithm>

namespace seedlink {

void Connections::add(Ptr link) { links_.push_back(std::move(link)); }

bool Connections::drop(const Link* link) {
  const auto at = std::find_if(links_.begin(), links_.end(), [link](const Ptr& p) { return p.get() == link; });
  if (at == links_.end()) return false;
  const Ptr kept = *at;  // alive until shut, whatever its callbacks do
  // The link leaves the list before shut() runs, so a callback that drops it again just gets
  // false.
  links_.erase(at);
  kept->shut();
  return true;
}

size_t Connections::countFrom(const std::string& host) const {
  return static_cast<size_t>(
      std::count_if(links_.begin(), links_.end(), [&host](const Ptr& p) { return p->host() == host; }));
}

std::vector<ConnectionInfo> Connections::describe() const {
  std::vector<ConnectionInfo> out;
  out.reserve(links_.size());
  for (const Ptr& p : links_) out.push_back(p->describe());
  return out;
}

}  // namespace seedlink
