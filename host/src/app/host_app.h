// The host's start-up sequence, from the environment to the event loop. Test builds pass
// extras (more commands, a driver for the page); the product passes none.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "shell/shell.h"

namespace zarv::app {

struct HostExtras {
  std::vector<std::pair<bridge::CommandSpec, bridge::Handler>> commands;
  std::function<void(shell::Shell&)> on_shell_ready;
  bool console_to_stdout = false;
};

// Runs the application and answers the process exit code; a failure to start prints its
// message and answers 1.
int run_host(const HostExtras& extras = {});

}  // namespace zarv::app
