// The files and folders the user chose, remembered from one run to the next in
// "native-file-grants.json" in the application data folder. Paths are in normal form and
// compared as bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace zarv::native_files {

inline constexpr const char* kGrantFileName = "native-file-grants.json";

struct GrantLists {
  std::vector<std::string> files;    // oldest first
  std::vector<std::string> folders;  // oldest first
};

class GrantStore {
 public:
  static constexpr std::size_t kMaxFiles = 4000;
  static constexpr std::size_t kMaxFolders = 400;

  // Reads the grant file in `data_dir`; a missing, unreadable or malformed file gives empty
  // lists, and entries that are not absolute paths in normal form are dropped.
  explicit GrantStore(std::filesystem::path data_dir);

  // The path equals a granted file or folder, or lies inside a granted folder.
  bool allowed(const std::string& path) const;
  // The path lies inside a granted folder, not equal to it.
  bool strictly_inside_folder(const std::string& path) const;

  // Each records its paths (moving ones already there to the newest place), trims the list
  // and rewrites the grant file; a failed write only prints a diagnostic.
  void add_files(const std::vector<std::string>& paths);
  void add_folder(const std::string& path);

  GrantLists lists() const;
  std::filesystem::path file() const { return data_dir_ / kGrantFileName; }

  // The grant file's content for the given lists, and the lists read back from such a text.
  static std::string serialise(const GrantLists& lists);
  static GrantLists parse(std::string_view text);

 private:
  void save();

  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  GrantLists lists_;
  std::uint64_t generation_ = 0;
  // Saves run one at a time and each writes the newest lists, so a slow save can never
  // overwrite a newer one with an older snapshot.
  std::mutex save_mutex_;
  std::uint64_t saved_generation_ = 0;
};

}  // namespace zarv::native_files
