// The rings the server is told to serve, as they come and go: a ring file
// (waited for while it does not exist yet), a folder (its *.rbf files), or
// a pattern with '*' and '?' in the file name (DIR/KRUC_HH?.rbf). Rings that
// appear later are opened by the next find(), with no restart.
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "source.h"

namespace seedlink {

class RingFinder {
 public:
  // false with *error for what can never name a ring (a folder that does
  // not exist, stream codes given to a folder or pattern).
  bool add(const std::string& argument, const StreamId* fixedId, std::string* error);
  struct Refused {
    std::string what;  // "path: why"
    bool named;        // named one by one (not found by a folder or pattern)
  };
  // Opens every ring found and not yet open, appending it to `sources`.
  // Returns what could not be opened, each path once until it opens; such
  // files are tried again by the next call.
  std::vector<Refused> find(std::vector<RingSource*>* sources);
  // Files named one by one that do not exist (yet).
  std::vector<std::string> missing() const;
  // The rings open that were named one by one (not found by a folder or pattern).
  const std::vector<RingSource*>& named() const { return named_; }

 private:
  struct Entry {
    std::string folder, name;  // name: a file name, or a pattern of one
    bool pattern = false;
    std::optional<StreamId> id;
  };
  std::vector<std::string> candidates(const Entry& e) const;

  std::vector<Entry> entries_;
  std::set<std::string> open_, reported_;
  std::vector<std::unique_ptr<RingSource>> sources_;
  std::vector<RingSource*> named_;
};

}  // namespace seedlink
