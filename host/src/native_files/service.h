// The native file service: what the page may do with the user's files, limited to the files
// and folders the user chose in a dialog (or the Downloads folder) and everything inside
// chosen folders. Every method throws FileError with the name and message the page sees.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/bytes.h"
#include "native_files/dialogs.h"
#include "native_files/grants.h"

namespace zarv::native_files {

inline constexpr std::int64_t kMaxReadBytes = std::int64_t{1} << 30;

class FileService {
 public:
  // `dialogs` may be null where no dialog can be shown; the pickers then refuse.
  FileService(std::shared_ptr<GrantStore> grants, std::shared_ptr<Dialogs> dialogs);

  nlohmann::json pick_open(const nlohmann::json& options);
  nlohmann::json pick_save(const nlohmann::json& options);
  nlohmann::json pick_folder(const nlohmann::json& options);
  nlohmann::json downloads_folder();

  bool access(std::string_view path);
  nlohmann::json stat(std::string_view path);
  bridge::Bytes read(std::string_view path);
  void write(std::string_view path, std::string_view bytes);
  nlohmann::json list(std::string_view path);
  void make_dir(std::string_view path);
  void create_file(std::string_view path);
  void remove(std::string_view path, bool recursive);
  bool same_entry(std::string_view a, std::string_view b);

  // The normal form of an allowed path; NotAllowedError otherwise.
  std::string check_access(std::string_view path);

  GrantStore& grants() { return *grants_; }

 private:
  DialogRequest make_request(DialogRequest::Kind kind, const nlohmann::json& options);
  Dialogs& dialogs();

  std::shared_ptr<GrantStore> grants_;
  std::shared_ptr<Dialogs> dialogs_;
};

// The user's folders through the desktop's own settings (XDG user directories).
enum class UserFolder { Documents, Downloads };
std::string user_folder(UserFolder which);

// Filters as the dialogs get them: extensions without leading dots, kept when they are 1-16
// ASCII letters and digits; filters left without an extension are dropped.
std::vector<DialogFilter> clean_filters(const nlohmann::json& filters);

// The name a save dialog's choice is stored under: with the first filter's extension added
// when it has none of the filters' extensions (compared ignoring ASCII case).
std::string name_with_extension(std::string_view name, const std::vector<DialogFilter>& filters, bool* appended);

}  // namespace zarv::native_files
