/*
 * Binds every entry of the host command table to a handler on the dispatcher. File and font
 * entries get handlers that call one FileService or FontService, shared through shared_ptr
 * captures. These handlers turn the service's thrown errors into rejected answers in their
 * family's own error shape. `exit_application` asks the host services to end the event loop. Every
 * other entry, including a file or font name with no matching case, answers with its family's "not
 * available" error.
 */
#include "app/commands.h"

#include <memory>

#include "bridge/text.h"
#include "fonts/font_service.h"
#include "native_files/errors.h"
#include "native_files/service.h"

namespace zarv::app {

using bridge::Answer;
using bridge::Call;
using bridge::Family;
using bridge::Json;

namespace {

// Each family rejects in the shape its callers read: files as a {name, message} error, credentials
// and AI jobs as a coded command error, the rest as a plain sentence. Application and any unlisted
// value fall through to the generic sentence.
bridge::Json not_available(Family family) {
  switch (family) {
    case Family::Files:
      return bridge::native_file_error("NotSupportedError", "Native file access is not available in this build.");
    case Family::Credentials:
      return bridge::command_error("runtime_unavailable",
                                   "AI provider credentials are not available in this build.");
    case Family::AiJobs:
      return bridge::command_error("runtime_unavailable", "AI jobs are not available in this build.");
    case Family::Fonts:
      return bridge::plain_error("System fonts are not available in this build.");
    case Family::Updates:
      return bridge::plain_error("Updates and web links are not available in this build.");
    case Family::Application:
      break;
  }
  return bridge::plain_error("This command is not available in this build.");
}

// A missing key or a non-string value throws a JSON library exception, not a FileError, so
// `file_command` does not catch it.
const std::string& str(const Call& call, const char* key) { return call.args.at(key).get_ref<const std::string&>(); }

// File commands answer their failures as {name, message}.
template <class Fn>
bridge::Handler file_command(Fn fn) {
  // The wrapped function is copied into the handler, so the handler owns everything the function
  // captured.
  return [fn](const Call& call) -> Answer {
    try {
      return fn(call);
    } catch (const native_files::FileError& e) {
      // Only FileError becomes a rejection; any other exception leaves the handler.
      return Answer::reject(bridge::native_file_error(e.name(), e.message()));
    }
  };
}

// Font commands answer their failures as a sentence.
template <class Fn>
bridge::Handler font_command(Fn fn) {
  return [fn](const Call& call) -> Answer {
    try {
      return fn(call);
    } catch (const fonts::FontError& e) {
      return Answer::reject(bridge::plain_error(e.what()));
    }
  };
}

fonts::FaceQuery face_query(const Call& call) {
  // Builds the face query from the family, weight and italic fields. A missing field or a wrong
  // type throws from the JSON library.
  return {str(call, "family"), call.args.at("weight").get<double>(), call.args.at("italic").get<bool>()};
}

bridge::Handler file_handler(const std::string& name, const std::shared_ptr<native_files::FileService>& files) {
  using S = native_files::FileService;
  // Each lambda below captures its own copy of this pointer, so the service lives as long as any
  // handler that uses it.
  const std::shared_ptr<S> f = files;
  if (name == "native_pick_open") return file_command([f](const Call& c) { return Answer::ok(f->pick_open(c.args.at("options"))); });
  if (name == "native_pick_save") return file_command([f](const Call& c) { return Answer::ok(f->pick_save(c.args.at("options"))); });
  if (name == "native_pick_folder") return file_command([f](const Call& c) { return Answer::ok(f->pick_folder(c.args.at("options"))); });
  if (name == "native_downloads_folder") return file_command([f](const Call&) { return Answer::ok(f->downloads_folder()); });
  if (name == "native_access") return file_command([f](const Call& c) { return Answer::ok(f->access(str(c, "path"))); });
  if (name == "native_stat") return file_command([f](const Call& c) { return Answer::ok(f->stat(str(c, "path"))); });
  // File contents are answered as raw bytes rather than JSON.
  if (name == "native_read") return file_command([f](const Call& c) { return Answer::raw_bytes(f->read(str(c, "path"))); });
  if (name == "native_write") {
    return file_command([f](const Call& c) {
      // The bridge has checked that the header is there and decodes to UTF-8.
      const auto path = bridge::percent_decode_utf8(c.header("x-zarv-path").value_or(""));
      if (!path) native_files::fail("TypeError", "Missing the file path");
      f->write(*path, c.body.view());
      return Answer::ok(nullptr);
    });
  }
  if (name == "native_list") return file_command([f](const Call& c) { return Answer::ok(f->list(str(c, "path"))); });
  if (name == "native_make_dir") {
    return file_command([f](const Call& c) {
      f->make_dir(str(c, "path"));
      return Answer::ok(nullptr);
    });
  }
  if (name == "native_create_file") {
    return file_command([f](const Call& c) {
      f->create_file(str(c, "path"));
      return Answer::ok(nullptr);
    });
  }
  if (name == "native_remove") {
    return file_command([f](const Call& c) {
      f->remove(str(c, "path"), c.args.at("recursive").get<bool>());
      return Answer::ok(nullptr);
    });
  }
  if (name == "native_same_entry") {
    return file_command([f](const Call& c) { return Answer::ok(f->same_entry(str(c, "a"), str(c, "b"))); });
  }
  // Unknown names return an empty handler, which `register_host_commands` replaces with the
  // not-available answer.
  return nullptr;
}

bridge::Handler font_handler(const std::string& name, const std::shared_ptr<fonts::FontService>& service) {
  const auto s = service;
  if (name == "list_system_fonts") return font_command([s](const Call&) { return Answer::ok(s->family_names()); });
  if (name == "list_system_font_metadata") return font_command([s](const Call&) { return Answer::ok(s->metadata()); });
  if (name == "system_font_face") return font_command([s](const Call& c) { return Answer::ok(s->face(face_query(c))); });
  if (name == "system_font_face_bytes") {
    return font_command([s](const Call& c) { return Answer::raw_bytes(s->face_bytes(face_query(c))); });
  }
  return nullptr;
}

}  // namespace

// Dialogs come from the window when it supplies them, else from scripted answers, else there are
// none. Grants are kept under the data folder, and one service of each kind is shared by all
// commands.
void register_host_commands(bridge::Dispatcher& dispatcher, HostServices& services) {
  std::shared_ptr<native_files::Dialogs> dialogs = services.dialogs;
  if (!dialogs && !services.dialog_answers.is_null()) dialogs = native_files::scripted_dialogs(services.dialog_answers);
  const auto grants = std::make_shared<native_files::GrantStore>(services.data_dir);
  const auto files = std::make_shared<native_files::FileService>(grants, dialogs);
  const auto font_service = std::make_shared<fonts::FontService>();

  for (const auto& entry : bridge::host_command_specs()) {
    if (entry.name == "exit_application") {
      // Captures `services` by reference, so the caller must keep it alive for as long as the
      // dispatcher can run this handler.
      dispatcher.add(entry, [&services](const Call&) {
        services.request_exit(0);
        return Answer::ok(nullptr);
      });
      continue;
    }
    bridge::Handler handler;
    // Only the Files and Fonts families have services here. Credentials, AI jobs, updates and the
    // application entries other than exit all get the not-available handler.
    if (entry.family == Family::Files) handler = file_handler(entry.name, files);
    if (entry.family == Family::Fonts) handler = font_handler(entry.name, font_service);
    if (!handler) {
      const Family family = entry.family;
      // The family is captured by value, because `entry` belongs to the loop.
      handler = [family](const Call&) { return Answer::reject(not_available(family)); };
    }
    dispatcher.add(entry, std::move(handler));
  }
}

}  // namespace zarv::app
