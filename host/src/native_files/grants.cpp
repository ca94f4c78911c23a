/*
 * Keeps the granted file and folder lists in memory behind a mutex and stores them as JSON in the
 * data folder. The constructor reads the file through parse, which cleans each list so that a
 * damaged file still loads. The add methods change the lists under the lock and bump a generation
 * counter, then call save. save serialises a snapshot and replaces the file atomically with
 * owner-only permissions. allowed and strictly_inside_folder answer from memory alone.
 */
#include "native_files/grants.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "native_files/atomic_write.h"
#include "native_files/errors.h"
#include "native_files/paths.h"

namespace zarv::native_files {
namespace {

using Json = nlohmann::json;

// Moves or appends the path to the newest end, then drops the oldest entries beyond the limit.
// With limit 3, [a,b,c] plus b gives [a,c,b], and then plus d gives [c,b,d].
void record(std::vector<std::string>& list, const std::string& path, std::size_t limit) {
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.push_back(path);
  if (list.size() > limit) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit));
}

// Keeps usable entries, the last of duplicates, and the newest `limit`.
std::vector<std::string> clean(const Json& value, std::size_t limit, bool folders) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  std::unordered_set<std::string> seen;
  // Walking from the end keeps the last copy of each duplicate and stops once the limit is
  // reached, so the newest entries survive. The reverse afterwards restores oldest-first order.
  for (auto it = value.rbegin(); it != value.rend() && out.size() < limit; ++it) {
    if (!it->is_string()) continue;
    const auto& path = it->get_ref<const std::string&>();
    // The root is never kept as a folder grant, matching add_folder's refusal.
    if (!is_normal_absolute(path) || (folders && path == "/")) continue;
    if (seen.insert(path).second) out.push_back(path);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

GrantStore::GrantStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
  std::ifstream in(file(), std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  lists_ = parse(text);
}

GrantLists GrantStore::parse(std::string_view text) {
  GrantLists lists;
  // Parsing runs without exceptions: malformed text gives a discarded value and so empty lists. A
  // two-element array is also read, as [files, folders].
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return lists;
  if (doc.is_object()) {
    if (auto f = doc.find("files"); f != doc.end()) lists.files = clean(*f, kMaxFiles, false);
    if (auto f = doc.find("folders"); f != doc.end()) lists.folders = clean(*f, kMaxFolders, true);
  } else if (doc.is_array() && doc.size() == 2) {
    lists.files = clean(doc[0], kMaxFiles, false);
    lists.folders = clean(doc[1], kMaxFolders, true);
  }
  return lists;
}

std::string GrantStore::serialise(const GrantLists& lists) {
  Json doc = Json::object();
  doc["files"] = lists.files;
  doc["folders"] = lists.folders;
  return doc.dump(2) + "\n";
}

bool GrantStore::allowed(const std::string& path) const {
  // Paths are compared as exact bytes. A folder grants itself and everything below it; a file
  // grants only itself.
  std::lock_guard lock(mutex_);
  for (const auto& f : lists_.files) {
    if (f == path) return true;
  }
  for (const auto& f : lists_.folders) {
    if (f == path || lies_inside(f, path)) return true;
  }
  return false;
}

bool GrantStore::strictly_inside_folder(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& f : lists_.folders) {
    if (lies_inside(f, path)) return true;
  }
  return false;
}

void GrantStore::add_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto& p : paths) record(lists_.files, p, kMaxFiles);
    // The bump tells save that these lists are unsaved. The file is written after the lock is
    // released, so checks are not held up by disk work.
    ++generation_;
  }
  save();
}

void GrantStore::add_folder(const std::string& path) {
  if (path == "/") fail("NotAllowedError", messages::kWholeDrive);
  {
    std::lock_guard lock(mutex_);
    record(lists_.folders, path, kMaxFolders);
    ++generation_;
  }
  save();
}

GrantLists GrantStore::lists() const {
  std::lock_guard lock(mutex_);
  return lists_;
}

void GrantStore::save() {
  std::lock_guard saving(save_mutex_);
  GrantLists copy;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (generation_ == saved_generation_) return;  // a later save already wrote these lists
    copy = lists_;
    generation = generation_;
  }
  try {
    std::error_code ec;
    // Only a folder created here is narrowed to owner-only permissions; an existing folder keeps
    // its own.
    if (std::filesystem::create_directories(data_dir_, ec)) {
      std::filesystem::permissions(data_dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                   ec);
    }
    if (ec) throw FileError("UnknownError", ec.message());
    const std::string text = serialise(copy);
    atomic_write(std::filesystem::absolute(file()).lexically_normal().string(), text, 0600);
    // Recorded only after a successful write, so a failed save marks nothing as saved.
    saved_generation_ = generation;
  } catch (const FileError& e) {
    std::fprintf(stderr, "-[native-files] couldn't save the file picks: %s\n", e.message().c_str());
  }
}

}  // namespace zarv::native_files
