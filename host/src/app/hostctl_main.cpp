// zarv-hostctl: the host's command table without a window, for tests and diagnosis.
//   zarv-hostctl [--data-dir DIR] [--answers FILE] COMMAND [ARGS_JSON]
//                [--body FILE --header "Name: value"] [-o OUT]
// Prints one JSON line, {"ok": VALUE} or {"error": VALUE}, and exits 0 or 1 (2 for a usage
// error). A raw answer is written to OUT and reported as {"ok": {"bytes": N}}.
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/config.h"
#include "bridge/dispatcher.h"

namespace {

using zarv::bridge::Answer;
using zarv::bridge::Json;

// Printed on --help to stdout and after every usage error to stderr.
constexpr const char* kUsage =
    "usage: zarv-hostctl [--data-dir DIR] [--answers FILE] COMMAND [ARGS_JSON]\n"
    "                    [--body FILE --header \"Name: value\"] [-o OUT]\n";

// Usage errors exit with code 2, which keeps them apart from a rejected command (code 1).
int usage(const std::string& problem) {
  std::cerr << "zarv-hostctl: " << problem << "\n" << kUsage;
  return 2;
}

// Reads the whole file as bytes; it fails only when the file cannot be opened.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Answers come back through here, as they do on the window's thread in the application.
class MainQueue {
 public:
  // Callable from any thread; the waiting loop is notified only after the lock is released.
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  // Runs queued functions on the calling thread until `done` is set. `done` is checked only
  // between tasks and is written by a task run here, so it needs no lock.
  void run_until(const bool& done) {
    while (!done) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        // The predicate makes the wait ignore spurious wake-ups.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // The function runs outside the lock, so it can post further work without deadlocking.
      fn();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir, answers_path, body_path, out_path, command, args_text;
  std::vector<std::string> headers;
  bool have_args = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value; it returns false when the option is the last
    // argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--data-dir") {
      if (!value(data_dir)) return usage("--data-dir needs a folder");
    } else if (arg == "--answers") {
      if (!value(answers_path)) return usage("--answers needs a file");
    } else if (arg == "--body") {
      if (!value(body_path)) return usage("--body needs a file");
    } else if (arg == "--header") {
      std::string h;
      if (!value(h)) return usage("--header needs \"Name: value\"");
      headers.push_back(h);
    } else if (arg == "-o") {
      if (!value(out_path)) return usage("-o needs a file");
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (command.empty()) {
      command = arg;
    } else if (!have_args) {
      args_text = arg;
      have_args = true;
    } else {
      return usage("unexpected argument " + arg);
    }
  }
  if (command.empty()) return usage("no command given");
  // A call carries either JSON arguments or a raw body, never both.
  if (have_args && !body_path.empty()) return usage("give either ARGS_JSON or --body, not both");
  if (!headers.empty() && body_path.empty()) return usage("--header goes with --body");

  zarv::bridge::Call call;
  call.command = command;
  if (!body_path.empty()) {
    std::string body;
    if (!read_file(body_path, body)) return usage("cannot read " + body_path);
    // A body makes the call raw, and its bytes are copied into it.
    call.raw = true;
    call.body = zarv::bridge::Bytes::copy(body);
    for (const auto& h : headers) {
      const auto colon = h.find(':');
      // A header needs a non-empty name before the colon. The name is lowercased and the value
      // loses its leading spaces and tabs. For example, "X-Zarv-Path: a%20b" becomes
      // ("x-zarv-path", "a%20b").
      if (colon == std::string::npos || colon == 0) return usage("a header is \"Name: value\"");
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      call.headers.emplace_back(std::move(name), std::move(value));
    }
  } else if (have_args) {
    // Parses without exceptions; invalid text yields a discarded value, which is checked next.
    call.args = Json::parse(args_text, nullptr, false);
    if (call.args.is_discarded()) return usage("ARGS_JSON is not valid JSON");
  }

  zarv::app::HostServices services;
  // Without --data-dir, the same per-user folder as the application is used.
  services.data_dir = data_dir.empty() ? zarv::app::user_data_dir() : std::filesystem::path(data_dir);
  if (!answers_path.empty()) {
    std::string text;
    if (!read_file(answers_path, text)) return usage("cannot read " + answers_path);
    services.dialog_answers = Json::parse(text, nullptr, false);
    if (services.dialog_answers.is_discarded()) return usage(answers_path + " is not valid JSON");
  }
  // There is no event loop to end here, so exit requests do nothing.
  services.request_exit = [](int) {};

  MainQueue main_queue;
  zarv::bridge::TaskPool pool(2);
  // Everything the dispatcher posts goes onto `main_queue`, which this thread drains in
  // `run_until`.
  zarv::bridge::Dispatcher dispatcher(pool, [&main_queue](std::function<void()> fn) { main_queue.post(std::move(fn)); });
  zarv::app::register_host_commands(dispatcher, services);

  bool done = false;
  Answer answer;
  // The reply stores the answer and sets `done`; `run_until` returns after the task that ran it.
  dispatcher.dispatch(std::move(call), [&](Answer a) {
    answer = std::move(a);
    done = true;
  });
  main_queue.run_until(done);

  Json line;
  // A raw answer is written to OUT only when -o is given; either way, only its byte count is
  // printed.
  if (answer.kind == Answer::Kind::Raw) {
    if (!out_path.empty()) {
      std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
      out.write(answer.bytes.view().data(), static_cast<std::streamsize>(answer.bytes.size));
      if (!out) {
        std::cerr << "zarv-hostctl: cannot write " << out_path << "\n";
        return 1;
      }
    }
    line = Json{{"ok", Json{{"bytes", answer.bytes.size}}}};
  } else if (answer.rejected()) {
    line = Json{{"error", answer.value}};
  } else {
    line = Json{{"ok", answer.value}};
  }
  // Invalid UTF-8 in strings is replaced rather than thrown on, so one JSON line is always
  // printed.
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  // Exits 1 for a rejected answer and 0 otherwise, including for raw answers.
  return answer.rejected() ? 1 : 0;
}
