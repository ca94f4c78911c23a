// The command table, the bridge's own argument checks, the three error shapes and the
// dispatcher's answer-once guarantee, without a window.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"

namespace zarv::bridge {
namespace {

// Finds a command's spec by linear search. An unknown name throws, so a misspelled name fails the
// test instead of yielding a missing reference.
const CommandSpec& entry(std::string_view name) {
  for (const auto& s : host_command_specs()) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no command " + std::string(name));
}

Call json_call(std::string command, Json args) {
  Call call;
  call.command = std::move(command);
  call.args = std::move(args);
  return call;
}

// Builds a raw-body call with the fixed body "bytes" and the given headers, as the raw-body
// commands receive them.
Call raw_call(std::string command, std::vector<std::pair<std::string, std::string>> headers) {
  Call call;
  call.command = std::move(command);
  call.raw = true;
  call.body = Bytes::copy("bytes");
  call.headers = std::move(headers);
  return call;
}

// Valid arguments for any JSON command, from its own argument list.
Json valid_args(const CommandSpec& s) {
  // Gives each declared argument a value of its declared type. Number gets 400.5, which is not
  // integral, so it still passes a number check. Integer gets 10.
  Json args = Json::object();
  for (const auto& a : s.args) {
    switch (a.type) {
      case ArgType::String: args[a.key] = "x"; break;
      case ArgType::Number: args[a.key] = 400.5; break;
      case ArgType::Integer: args[a.key] = 10; break;
      case ArgType::Bool: args[a.key] = true; break;
      case ArgType::Object: args[a.key] = Json::object(); break;
    }
  }
  return args;
}

// Raw-body commands get one header under the spec's header name. Under the image rule it is
// "image/png". Otherwise it is the percent-encoded path "%2Ftmp%2Fa", the form the check test
// shows being accepted.
Call valid_call(const CommandSpec& s) {
  if (!s.raw_body) return json_call(s.name, valid_args(s));
  const std::string value = s.header_rule == HeaderRule::ImageMimeType ? "image/png" : "%2Ftmp%2Fa";
  return raw_call(s.name, {{s.header, value}});
}

TEST(CommandTable, HoldsTheThirtyThreeCommandsWithTheirFamiliesAndThreads) {
  // Comparing the table size with the set of names proves there are 33 entries and no duplicate
  // names.
  const auto& table = host_command_specs();
  std::set<std::string> names;
  for (const auto& s : table) names.insert(s.name);
  EXPECT_EQ(table.size(), 33u);
  EXPECT_EQ(names.size(), 33u);

  const std::set<std::string> inline_names = {
      "native_access", "native_same_entry", "native_make_dir", "native_create_file", "native_downloads_folder",
      "ai_provider_status", "ai_store_credential", "ai_delete_credential", "ai_poll_job", "ai_cancel_job",
      "ai_cache_put", "ai_cache_read", "ai_cache_delete", "install_update", "open_web_link", "exit_application",
      "list_system_fonts", "update_install_kind"};
  const std::set<std::string> credential_names = {"ai_provider_status", "ai_store_credential",
                                                  "ai_delete_credential", "ai_test_provider"};
  for (const auto& s : table) {
    SCOPED_TRACE(s.name);
    // Inline execution must hold for exactly the 18 listed names, and background for every other
    // command.
    EXPECT_EQ(s.execution == Execution::Inline, inline_names.count(s.name) == 1);
    // The credential check must come before the "ai_" prefix check, because all four credential
    // names also start with "ai_". Names matching none of these branches have no family check.
    if (s.name.rfind("native_", 0) == 0) {
      EXPECT_EQ(s.family, Family::Files);
    } else if (credential_names.count(s.name)) {
      EXPECT_EQ(s.family, Family::Credentials);
    } else if (s.name.rfind("ai_", 0) == 0) {
      EXPECT_EQ(s.family, Family::AiJobs);
    } else if (s.name.find("font") != std::string::npos) {
      EXPECT_EQ(s.family, Family::Fonts);
    }
    // Only native_write and ai_cache_put take a raw body.
    EXPECT_EQ(s.raw_body, s.name == "native_write" || s.name == "ai_cache_put");
  }
}

// `check_call` returns an empty optional when it accepts a call, otherwise the refusal. Generic
// argument errors are "<command>: ..." strings. File writes refuse with {name, message}, and cache
// puts with {code, message}.
TEST(CommandTable, BridgeChecksRefuseWhatAHandlerCouldNotUse) {
  const Json not_bytes = {{"name", "TypeError"}, {"message", "Expected the file's bytes"}};
  const Json no_path = {{"name", "TypeError"}, {"message", "Missing the file path"}};
  const Json bad_image = {{"code", "invalid_binary"}, {"message", "The native image reference is invalid."}};
  struct Case {
    const char* what;
    Call call;
    Json expected;  // null: accepted
  };
  // A float with no fractional part counts as an integer, but 1.5 does not. Null is not a string,
  // and extra keys are ignored. The write path header is percent-decoded. A bad escape, a decoded
  // result that is not UTF-8, and a raw non-ASCII header all count as a missing path. Of the types
  // tried, only PNG is accepted.
  const Case cases[] = {
      {"missing key", json_call("native_same_entry", {{"a", "/x"}}),
       "native_same_entry: missing the argument \"b\""},
      {"string expected", json_call("native_same_entry", {{"a", "/x"}, {"b", 3}}),
       "native_same_entry: the argument \"b\" must be a string"},
      {"null is not a string", json_call("native_stat", {{"path", nullptr}}),
       "native_stat: the argument \"path\" must be a string"},
      {"number expected", json_call("system_font_face", {{"family", "A"}, {"weight", "bold"}, {"italic", false}}),
       "system_font_face: the argument \"weight\" must be a number"},
      {"bool expected", json_call("native_remove", {{"path", "/x"}, {"recursive", 1}}),
       "native_remove: the argument \"recursive\" must be true or false"},
      {"integer expected", json_call("download_update", {{"url", "u"}, {"sha256", "s"}, {"bytes", 1.5}}),
       "download_update: the argument \"bytes\" must be an integer"},
      {"integral float is an integer", json_call("download_update", {{"url", "u"}, {"sha256", "s"}, {"bytes", 10.0}}),
       nullptr},
      {"object expected", json_call("ai_cache_read", {{"reference", "id"}}),
       "ai_cache_read: the argument \"reference\" must be an object"},
      {"arguments not an object", json_call("native_access", Json::array({"/x"})),
       "native_access: the arguments must be a JSON object"},
      {"extra keys are ignored", json_call("native_access", {{"path", "/x"}, {"more", 1}}), nullptr},
      {"bytes for a JSON command", raw_call("native_read", {}),
       "native_read: expected an argument object, not raw bytes"},
      {"write with JSON", json_call("native_write", {{"path", "/x"}}), not_bytes},
      {"write without header", raw_call("native_write", {}), no_path},
      {"write with bad escape", raw_call("native_write", {{"x-zarv-path", "/tmp/%ZZ"}}), no_path},
      {"write with non-UTF-8 path", raw_call("native_write", {{"x-zarv-path", "/tmp/%FF"}}), no_path},
      {"write with non-ASCII header", raw_call("native_write", {{"x-zarv-path", "/tmp/\xc3\xa9"}}), no_path},
      {"write with encoded path", raw_call("native_write", {{"x-zarv-path", "%2Ftmp%2F%C3%A9t%C3%A9\t"}}), nullptr},
      {"cache put with JSON", json_call("ai_cache_put", Json::object()), bad_image},
      {"cache put with GIF", raw_call("ai_cache_put", {{"x-zarv-mime-type", "image/gif"}}), bad_image},
      {"cache put with PNG", raw_call("ai_cache_put", {{"x-zarv-mime-type", "image/png"}}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = check_call(entry(c.call.command), c.call);
    if (c.expected.is_null()) {
      // The streamed message is only evaluated when the expectation fails, that is, when `refusal`
      // holds a value, so the dereference is only reached then.
      EXPECT_FALSE(refusal.has_value()) << refusal->dump();
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(*refusal, c.expected);
    }
  }
}

// Answers posted "back to the window's thread" land here and are run by the test thread.
class TestLoop {
 public:
  // The returned callable may be called from pool threads. It queues the work under the mutex and
  // wakes `run_until`. It captures `this`, so the loop must outlive every post.
  Poster poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
      wake_.notify_one();
    };
  }
  // Runs posted work until `count` answers have arrived (or a timeout).
  void run_until(const std::atomic<int>& answered, int count) {
    // Stops when `answered` reaches `count`, or after 10 seconds so a lost answer fails the test
    // instead of hanging it. A wait that times out with an empty queue breaks out of the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered.load() < count && std::chrono::steady_clock::now() < deadline) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) break;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Posted work runs outside the lock, so it can itself post more work without deadlocking.
      fn();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// A refused call must not run its handler. The inline command answers before `dispatch` returns.
// The unknown command is answered with a plain string. The test expects the unknown command's
// answer before the background call's answer.
TEST(Dispatcher, RunsHandlersOnlyForValidCallsAndAnswersOnTheOwningThread) {
  TaskPool pool(3);
  TestLoop loop;
  Dispatcher dispatcher(pool, loop.poster());
  std::atomic<int> runs{0};
  std::thread::id handler_thread;
  dispatcher.add(entry("native_same_entry"), [&](const Call&) {
    ++runs;
    return Answer::ok(true);
  });
  dispatcher.add(entry("native_stat"), [&](const Call&) {
    handler_thread = std::this_thread::get_id();
    ++runs;
    return Answer::ok(Json{{"kind", "file"}});
  });

  std::vector<Answer> answers;
  std::atomic<int> answered{0};
  std::set<std::thread::id> answer_threads;
  // `answer_threads` records each thread a reply ran on. The final check requires that only the
  // test thread ran any reply.
  auto reply = [&](Answer a) {
    answer_threads.insert(std::this_thread::get_id());
    answers.push_back(std::move(a));
    ++answered;
  };
  dispatcher.dispatch(json_call("native_same_entry", {{"a", "/x"}}), reply);  // refused, no run
  dispatcher.dispatch(json_call("native_same_entry", {{"a", "/x"}, {"b", "/x"}}), reply);  // inline
  EXPECT_EQ(answered.load(), 2) << "inline answers arrive before dispatch returns";
  dispatcher.dispatch(json_call("native_stat", {{"path", "/x"}}), reply);  // background
  dispatcher.dispatch(json_call("no_such_command", Json::object()), reply);
  loop.run_until(answered, 4);

  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(answers[0].rejected());
  EXPECT_EQ(answers[1].value, true);
  EXPECT_EQ(answers[2].value, Json::parse(R"("The command \"no_such_command\" is not known.")"));
  EXPECT_EQ(answers[3].value, (Json{{"kind", "file"}}));
  // `handler_thread` is written on a pool thread. It is read only after `run_until` has seen that
  // call's answer.
  EXPECT_NE(handler_thread, std::this_thread::get_id()) << "file work runs off the owning thread";
  EXPECT_EQ(answer_threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A handler that throws must be rejected once, in its family's shape. Files give {name:
// "UnknownError"}, AI jobs and credentials give {code: "internal_error"}, and the rest give the
// bare message. Both inline and background commands are covered.
TEST(Dispatcher, AHandlerThatFailsAnswersOnceInItsFamilysShape) {
  TaskPool pool(2);
  TestLoop loop;
  Dispatcher dispatcher(pool, loop.poster());
  const struct {
    const char* command;
    Json expected;
  } cases[] = {
      {"native_read", {{"name", "UnknownError"}, {"message", "disk on fire"}}},
      {"native_access", {{"name", "UnknownError"}, {"message", "disk on fire"}}},
      {"ai_poll_job", {{"code", "internal_error"}, {"message", "disk on fire"}}},
      {"ai_test_provider", {{"code", "internal_error"}, {"message", "disk on fire"}}},
      {"fetch_update_manifest", "disk on fire"},
      {"system_font_face_bytes", "disk on fire"},
  };
  std::atomic<int> answered{0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    dispatcher.add(entry(c.command), [](const Call&) -> Answer { throw std::runtime_error("disk on fire"); });
    std::vector<Answer> got;
    const int before = answered.load();
    // `got` and the reply lambda live only for this iteration. `run_until` waits for the one
    // answer before the iteration ends.
    dispatcher.dispatch(valid_call(entry(c.command)), [&](Answer a) {
      got.push_back(std::move(a));
      ++answered;
    });
    loop.run_until(answered, before + 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].rejected());
    EXPECT_EQ(got[0].value, c.expected);
  }
}

// 200 calls on 4 threads, each sleeping 200 microseconds, overlap in the pool. Replies are run by
// `run_until` on this thread, so plain ints in `seen` need no locking.
TEST(Dispatcher, ManyConcurrentBackgroundCallsAreEachAnsweredExactlyOnce) {
  TaskPool pool(4);
  TestLoop loop;
  Dispatcher dispatcher(pool, loop.poster());
  dispatcher.add(entry("native_list"), [](const Call& call) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return Answer::ok(call.args.at("path"));
  });
  constexpr int kCalls = 200;
  std::vector<int> seen(kCalls, 0);
  std::atomic<int> answered{0};
  for (int i = 0; i < kCalls; ++i) {
    dispatcher.dispatch(json_call("native_list", {{"path", std::to_string(i)}}), [&](Answer a) {
      ++seen[static_cast<std::size_t>(std::stoi(a.value.get<std::string>()))];
      ++answered;
    });
  }
  loop.run_until(answered, kCalls);
  EXPECT_EQ(answered.load(), kCalls);
  // Every index must be counted exactly once, so no call is lost or answered twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kCalls);
}

TEST(HostCommands, EveryCommandAnswersInItsFamilysShape) {
  TaskPool pool(2);
  TestLoop loop;
  Dispatcher dispatcher(pool, loop.poster());
  int exits = 0;
  // `mkdtemp` replaces the XXXXXX in place, giving each run its own data directory for the
  // services.
  char data_dir[] = "/tmp/zarv-commands-XXXXXX";
  ASSERT_NE(mkdtemp(data_dir), nullptr);
  app::HostServices services;
  services.data_dir = data_dir;
  // exit_application must call this once, with code 0, and answer null. The final count checks
  // that.
  services.request_exit = [&](int code) {
    EXPECT_EQ(code, 0);
    ++exits;
  };
  app::register_host_commands(dispatcher, services);
  EXPECT_EQ(dispatcher.names().size(), 33u);

  std::atomic<int> answered{0};
  for (const auto& s : host_command_specs()) {
    SCOPED_TRACE(s.name);
    std::vector<Answer> got;
    const int before = answered.load();
    dispatcher.dispatch(valid_call(s), [&](Answer a) {
      got.push_back(std::move(a));
      ++answered;
    });
    loop.run_until(answered, before + 1);
    ASSERT_EQ(got.size(), 1u);
    if (s.name == "exit_application") {
      EXPECT_FALSE(got[0].rejected());
      EXPECT_TRUE(got[0].value.is_null());
      continue;
    }
    // Accepted answers need no further check. Only rejections must match their family's shape.
    if (!got[0].rejected()) continue;
    const Json& e = got[0].value;
    switch (s.family) {
      case Family::Files:
        EXPECT_TRUE(e.contains("name"));
        EXPECT_FALSE(e.contains("code"));
        break;
      case Family::Credentials:
      case Family::AiJobs:
        EXPECT_EQ(e.at("code"), "runtime_unavailable");
        EXPECT_FALSE(e.contains("name"));
        break;
      default:
        EXPECT_TRUE(e.is_string());
    }
    const std::string message = e.is_string() ? e.get<std::string>() : e.at("message").get<std::string>();
    // The "not available in this build" message must appear for every family except Files and
    // Fonts, and for neither of those.
    const bool built = s.family == Family::Files || s.family == Family::Fonts;
    EXPECT_EQ(message.find("not available in this build") == std::string::npos, built) << message;
  }
  EXPECT_EQ(exits, 1);
  std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace zarv::bridge
