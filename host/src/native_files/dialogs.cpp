/*
 * Answers the file service's dialogs from a JSON object instead of a window. ScriptedDialogs picks
 * an answer by the request's kind ("open", "save" or "folder") or by "confirm". Before answering,
 * it appends the request, as built by describe_request, to the log file when the answers name one.
 */
#include "native_files/dialogs.h"

#include <fstream>

namespace zarv::native_files {
namespace {

using Json = nlohmann::json;

class ScriptedDialogs final : public Dialogs {
 public:
  // Anything but an object becomes an empty object, so every later lookup misses: each choose
  // answers a cancel and each confirm answers no.
  explicit ScriptedDialogs(Json answers) : answers_(answers.is_object() ? std::move(answers) : Json::object()) {}

  std::optional<std::vector<std::string>> choose(const DialogRequest& request) override {
    log(describe_request(request));
    const char* key = request.kind == DialogRequest::Kind::Open   ? "open"
                      : request.kind == DialogRequest::Kind::Save ? "save"
                                                                  : "folder";
    const auto found = answers_.find(key);
    // Absent or null is a cancel. A number or object fails both tests below and answers an empty
    // list rather than a cancel.
    if (found == answers_.end() || found->is_null()) return std::nullopt;
    std::vector<std::string> paths;
    if (found->is_string()) paths.push_back(found->get<std::string>());
    // Only string elements are kept, so {"open": ["/a", 3]} gives just "/a".
    if (found->is_array()) {
      for (const auto& p : *found) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    return paths;
  }

  bool confirm(const std::string& title, const std::string& text) override {
    log(Json{{"dialog", "confirm"}, {"title", title}, {"text", text}});
    const auto found = answers_.find("confirm");
    // Only a JSON true is yes; "yes", 1 or a missing key all answer no.
    return found != answers_.end() && found->is_boolean() && found->get<bool>();
  }

 private:
  void log(const Json& line) {
    const auto found = answers_.find("log");
    // Without a "log" string nothing is written. The file is reopened for appending on each
    // request, and a file that cannot be opened loses the line without an error.
    if (found == answers_.end() || !found->is_string()) return;
    std::ofstream out(found->get<std::string>(), std::ios::app);
    out << line.dump() << "\n";
  }

  Json answers_;
};

}  // namespace

Json describe_request(const DialogRequest& request) {
  Json filters = Json::array();
  for (const auto& f : request.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  const char* kind = request.kind == DialogRequest::Kind::Open   ? "open"
                     : request.kind == DialogRequest::Kind::Save ? "save"
                                                                 : "folder";
  return Json{{"dialog", kind},           {"title", request.title},         {"filters", filters},
              {"multiple", request.multiple}, {"fileName", request.file_name}, {"startIn", request.start_folder}};
}

std::unique_ptr<Dialogs> scripted_dialogs(Json answers) { return std::make_unique<ScriptedDialogs>(std::move(answers)); }

}  // namespace zarv::native_files
