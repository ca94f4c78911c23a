// zarv-e2e-host: the application's own start-up, plus what an end-to-end test needs and the
// product must not have: a page driver (one JSON request per stdin line, {"id", "body"},
// where body is an async function body run in the page; one "E2E {...}" line per answer on
// stdout), the page's console on stdout, and commands that exercise the transport alone.
#include <gio/gio.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/host_app.h"

namespace {

using zarv::bridge::Answer;
using zarv::bridge::Bytes;
using zarv::bridge::Call;
using zarv::bridge::CommandSpec;
using zarv::bridge::Execution;
using zarv::bridge::Family;
using zarv::bridge::Json;

void emit(const Json& line) {
  std::printf("E2E %s\n", line.dump().c_str());
  std::fflush(stdout);
}

CommandSpec test_spec(std::string name, Family family, bool raw, std::vector<zarv::bridge::ArgSpec> args = {}) {
  CommandSpec entry;
  entry.name = std::move(name);
  entry.family = family;
  entry.execution = Execution::Background;
  entry.args = std::move(args);
  entry.raw_body = raw;
  entry.not_raw_error = zarv::bridge::plain_error(entry.name + ": expected bytes");
  return entry;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer shell_ptr) {
  auto* shell = static_cast<zarv::shell::Shell*>(shell_ptr);
  if (condition & G_IO_IN) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
      const Json request = Json::parse(std::string(line, length), nullptr, false);
      g_free(line);
      if (!request.is_object() || !request.contains("id") || !request.contains("body")) {
        emit({{"error", "bad driver request"}});
        return G_SOURCE_CONTINUE;
      }
      const Json id = request["id"];
      shell->run_in_page(request["body"].get<std::string>(), [id](bool ok, std::string result) {
        if (ok) {
          emit({{"id", id}, {"ok", Json::parse(result, nullptr, false)}});
        } else {
          emit({{"id", id}, {"error", result}});
        }
      });
      return G_SOURCE_CONTINUE;
    }
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  }
  return G_SOURCE_REMOVE;  // end of input: the driver is gone, the window stays
}

}  // namespace

int main() {
  zarv::app::HostExtras extras;
  extras.console_to_stdout = true;
  extras.commands = {
      {test_spec("e2e_echo", Family::Application, false), [](const Call& call) { return Answer::ok(call.args); }},
      {test_spec("e2e_echo_raw", Family::Application, true),
       [](const Call& call) { return Answer::raw_bytes(call.body); }},
      {test_spec("e2e_sink", Family::Application, true),
       [](const Call& call) {
         return Answer::ok(Json{{"byteLength", call.body.size}, {"path", call.header("x-zarv-path").value_or("")}});
       }},
      {test_spec("e2e_bytes", Family::Application, false, {{"n", zarv::bridge::ArgType::Integer}}),
       [](const Call& call) {
         const auto n = call.args.at("n").get<std::size_t>();
         std::vector<std::uint8_t> out(n);
         for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31) % 251);
         return Answer::raw_bytes(Bytes::take(std::move(out)));
       }},
      {test_spec("e2e_fail", Family::Files, false),
       [](const Call&) -> Answer { throw std::runtime_error("the disk is gone"); }},
  };
  extras.on_shell_ready = [](zarv::shell::Shell& shell) {
    shell.on_page_loaded([] { emit({{"event", "loaded"}}); });
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_stdin, &shell);
    g_io_channel_unref(in);
  };
  return zarv::app::run_host(extras);
}
