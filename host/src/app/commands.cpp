#include "app/commands.h"

namespace zarv::app {

using bridge::Answer;
using bridge::Call;
using bridge::Family;

namespace {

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

}  // namespace

void register_host_commands(bridge::Dispatcher& dispatcher, HostServices& services) {
  for (const auto& entry : bridge::host_command_specs()) {
    if (entry.name == "exit_application") {
      dispatcher.add(entry, [&services](const Call&) {
        services.request_exit(0);
        return Answer::ok(nullptr);
      });
      continue;
    }
    const Family family = entry.family;
    dispatcher.add(entry, [family](const Call&) { return Answer::reject(not_available(family)); });
  }
}

}  // namespace zarv::app
