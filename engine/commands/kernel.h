#pragma once
// The command kernel: every change to a document is a plain command record {type, ...}.
// The kernel applies a command to an immutable document value, computes its inverse from
// the document before the change, and names it for the history. It never throws: faults
// and refusals come back as results, so the WebAssembly build can run without exceptions.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace zarv::commands {

// Inverses are ordinary commands of the catalogue. Some carry fields of the kernel's own so
// that undo gives back the very same bytes (key order included); producers never need them
// and they are dropped whenever an inverse is itself inverted:
//   at {key: index}         where a deleted key goes back among its record's keys
//   nodesAt {id: index}     where removed nodes go back in the nodes map (compound, addNode,
//                           addNodeTree, addSurface)
//   exact true              a set command stores its value as it stands (no clamping,
//                           normalising or "empty deletes")
//   absent true             a path's fill or stroke key goes away instead of holding null
//   entryAt, keepEmptyMap   placement of a map entry, and keeping its map when it empties
//   dropEmpty true          a remove that empties an optional list deletes the list
//   orphan true             addNode/addNodeTree put back records that no parent held
//   asIs true               addSurface keeps a master without print settings as it is
// and two carry a second field they restore: setFills on a group (`background`) and
// setSurfaceBackground (`addedByFlow`).

// Why a command was not carried out. A user message (a guard or a validation refusal) is
// shown to the user as it stands; anything else is a fault that is logged.
struct Problem {
  std::string message;
  bool user_message = false;
};

template <class T>
struct Outcome {
  T value{};
  std::optional<Problem> problem;
  bool ok() const { return !problem.has_value(); }
  static Outcome success(T v) { return Outcome{std::move(v), std::nullopt}; }
  static Outcome refused(std::string message) { return Outcome{T{}, Problem{std::move(message), true}}; }
  static Outcome failed(std::string message) { return Outcome{T{}, Problem{std::move(message), false}}; }
};

// The plain kernel.
// The document after `command`. A type outside the catalogue fails with
// "Unhandled case in commandKernel.apply: {command as JSON}".
Outcome<Value> apply(const Value& doc, const Value& command);
// The command that undoes `command`, computed on the document before it is applied.
Outcome<Value> invert(const Value& doc, const Value& command);
// The history label ("Move / Transform", "Set Fill").
std::string label(const Value& command);
bool is_known_type(std::string_view type);
// Every command type of the catalogue ("compound" included), in no particular order.
std::vector<std::string> known_types();

// The nodes a list of commands touches, when every command is node-scoped; `full` when
// listeners must refresh everything.
struct DirtyNodes {
  bool full = true;
  std::vector<std::string> ids;
};
DirtyNodes dirty_nodes(const std::vector<Value>& commands);

// What the journal drives. The plain kernel prepares nothing; the editor's kernel adds
// derived follow-ups in `prepare` and runs its guards before `invert`.
class Kernel {
 public:
  virtual ~Kernel() = default;
  virtual Outcome<Value> prepare(const Value& doc, const Value& command) const;
  virtual Outcome<Value> invert(const Value& doc, const Value& command) const;
  virtual Outcome<Value> apply(const Value& doc, const Value& command) const;
  virtual std::string label(const Value& command) const;
};

const Kernel& plain_kernel();

// How a surface's perspective grid is fitted to the document light (the perspective
// feature installs it; until then a grid is stored as given). Used by
// "setSurfacePerspective" and, for every surface, by "setDocumentLight".
using PerspectiveGridNormaliser = std::function<Value(const Value& grid, const Value& light)>;
void set_perspective_grid_normaliser(PerspectiveGridNormaliser normaliser);
Value normalise_perspective_grid(const Value& grid, const Value& light);

}  // namespace zarv::commands
