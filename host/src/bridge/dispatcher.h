// Routes a call to its handler: the bridge's own checks first, then the handler inline or on
// the task pool, and exactly one answer delivered through the poster on the thread that owns
// the transport. A handler that throws, or a task that is lost, still answers once, in the
// shape of its command's family.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.h"
#include "bridge/command_table.h"
#include "bridge/task_pool.h"

namespace zarv::bridge {

using Handler = std::function<Answer(const Call&)>;
using Poster = std::function<void(std::function<void()>)>;
using ReplyFn = std::function<void(Answer)>;

class Dispatcher {
 public:
  Dispatcher(TaskPool& pool, Poster post_back);

  // Adds a command; a name already present is replaced.
  void add(CommandSpec entry, Handler handler);

  // Answers through `reply` exactly once. Inline commands answer before this returns;
  // background commands answer later through the poster.
  void dispatch(Call call, ReplyFn reply);

  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    CommandSpec entry;
    Handler handler;
  };
  const Entry* find_entry(std::string_view name) const;

  TaskPool& pool_;
  Poster post_back_;
  // Ordered by name length, then text: the lookup compares lengths before characters.
  std::vector<Entry> entries_;
};

}  // namespace zarv::bridge
