/*
 * Turns the arguments that name rings into open sources, again and again as files appear. add()
 * only records a folder and a file name or pattern; find() expands each entry through
 * candidates(), opens what is new and hands out plain pointers, while the finder keeps ownership
 * and so must outlive their users. Sets of opened keys and reported paths, kept between calls,
 * stop a ring from being opened or complained of twice.
 */
#include "ring_finder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "protocol.h"
#include "utf8_path.h"

namespace seedlink {
namespace fs = std::filesystem;

bool RingFinder::add(const std::string& argument, const StreamId* fixedId, std::string* error) {
  std::error_code ec;
  const fs::path path = rbf::fsPath(argument);
  Entry e;
  if (fs::is_directory(path, ec)) {
    e.folder = argument;
    e.name = "*.rbf";
    e.pattern = true;
  } else {
    e.folder = rbf::utf8Name(path.parent_path());
    e.name = rbf::utf8Name(path.filename());
    e.pattern = e.name.find_first_of("*?") != std::string::npos;
    // A bare "a.rbf" has no parent path and means the current directory.
    if (e.folder.empty()) e.folder = ".";
    if (!fs::is_directory(rbf::fsPath(e.folder), ec)) {
      *error = "no such folder: " + e.folder;
      return false;
    }
  }
  if (fixedId != nullptr && e.pattern) {
    *error = "stream codes name one ring, not a folder or pattern";
    return false;
  }
  if (fixedId != nullptr) e.id = *fixedId;
  entries_.push_back(std::move(e));
  return true;
}

std::vector<std::string> RingFinder::candidates(const Entry& e) const {
  if (!e.pattern) return {rbf::utf8Name(rbf::fsPath(e.folder) / rbf::fsPath(e.name))};
  std::vector<std::string> found;
  std::error_code ec;
  // With an error code instead of exceptions, a folder that has gone or cannot be read just ends
  // the loop, with the files found so far.
  for (fs::directory_iterator it(rbf::fsPath(e.folder), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = rbf::utf8Name(it->path().filename());
    if (codeMatches(e.name, name) && it->is_regular_file(ec)) found.push_back(rbf::utf8Name(it->path()));
  }
  // Directory order is unspecified; sorting makes the order of opening repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<RingFinder::Refused> RingFinder::find(std::vector<RingSource*>* sources) {
  std::vector<Refused> refused;
  for (const Entry& e : entries_) {
    for (const std::string& path : candidates(e)) {
      // A ring named twice with different codes is two streams; found twice, one.
      const std::string key =
          e.id ? path + "=" + e.id->network + "." + e.id->station + "." + e.id->location + "." + e.id->channel : path;
      std::error_code ec;
      if (open_.count(key) != 0 || !fs::exists(rbf::fsPath(path), ec)) continue;
      std::string error;
      auto s = openSource(path, e.id ? &*e.id : nullptr, &error);
      if (!s) {
        // insert() tells whether the path is new here, so a file that keeps failing is tried at
        // each call but returned once.
        if (reported_.insert(path).second) refused.push_back({path + ": " + error, !e.pattern});
        continue;
      }
      // Forgotten on success, so a later failure of this path would be reported again.
      reported_.erase(path);
      open_.insert(key);
      // The pointer stays valid when sources_ grows, as only the unique_ptr moves.
      sources->push_back(s.get());
      if (!e.pattern) named_.push_back(s.get());
      sources_.push_back(std::move(s));
    }
  }
  return refused;
}

std::vector<std::string> RingFinder::missing() const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    const std::string path = rbf::utf8Name(rbf::fsPath(e.folder) / rbf::fsPath(e.name));
    std::error_code ec;
    if (!e.pattern && !fs::exists(rbf::fsPath(path), ec)) out.push_back(path);
  }
  return out;
}

}  // namespace seedlink
