// The native dialogs the file service shows: a file or folder chooser and a yes/no question.
// The window's toolkit provides them in the application; zarv-hostctl answers them from a
// file so that the picks can be driven without a window.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarv::native_files {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots, 1-16 ASCII letters and digits
};

struct DialogRequest {
  enum class Kind { Open, Save, Folder };
  Kind kind = Kind::Open;
  std::string title;                  // "" for the toolkit's own
  std::vector<DialogFilter> filters;  // only filters with at least one extension
  bool multiple = false;              // open only
  std::string file_name;              // suggested name (save, and open where supported)
  std::string start_folder;           // "" lets the dialog choose
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths as the toolkit names them, or nothing when the user cancelled.
  virtual std::optional<std::vector<std::string>> choose(const DialogRequest& request) = 0;
  // A yes/no question; true for yes.
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
};

// Answers from a JSON object: "open" (a list of paths), "save" and "folder" (a path), each
// null or absent for a cancelled dialog, and "confirm" (true for yes; absent is no). When
// "log" names a file, every request is appended to it as one JSON line.
std::unique_ptr<Dialogs> scripted_dialogs(nlohmann::json answers);

nlohmann::json describe_request(const DialogRequest& request);

}  // namespace zarv::native_files
