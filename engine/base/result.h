#pragma once
// What an engine call that can fail answers: the value, or the message to show the user.
// The engine never throws (the WebAssembly build has no exceptions), so every failure a
// user can meet travels as one of these, from the reader that met it up to the editor or
// the CLI. `error` is a whole message in the user's words; tests and the editor match the
// texts, so they change only on purpose.
//
// A reader that knows more than it tells the user (where in the input it stopped, the
// precise reason behind a deliberately general message) keeps that in `detail`, a record of
// its own choosing; most have nothing more to say.
#include <string>
#include <utility>

namespace zarv {

// The detail of a result that has nothing beyond its message.
struct NoDetail {};

template <class T, class Detail = NoDetail>
struct Result {
  bool ok = false;
  T value{};
  std::string error;                      // the message to show, when !ok
  [[no_unique_address]] Detail detail{};  // what the reader knows beyond the message, when !ok

  static Result success(T made) {
    Result r;
    r.ok = true;
    r.value = std::move(made);
    return r;
  }
  static Result failure(std::string message, Detail more = {}) {
    Result r;
    r.error = std::move(message);
    r.detail = std::move(more);
    return r;
  }
};

}  // namespace zarv
