// Binds the host's command table to its handlers. Families whose services are not part of
// this build answer in their own error shape that they are not available.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "bridge/dispatcher.h"
#include "native_files/dialogs.h"

namespace zarv::app {

struct HostServices {
  // Ends the event loop with this code after the current answer is on its way; later calls
  // have no effect.
  std::function<void(int)> request_exit;
  std::filesystem::path data_dir;      // the per-user application data folder
  bridge::Json dialog_answers = nullptr;  // scripted dialog answers (zarv-hostctl --answers)
  // The window's own dialogs; without them, scripted answers when given, else none.
  std::shared_ptr<native_files::Dialogs> dialogs;
};

void register_host_commands(bridge::Dispatcher& dispatcher, HostServices& services);

}  // namespace zarv::app
