#pragma once
// The path operations a user runs on a selection (booleans, offset path, compound paths): each
// reads the document, chooses its sources, and answers the commands of one undo step with its
// label, what to select afterwards and a notice, or a refusal with the message to show. Nothing
// is committed here: the editor and zarv-cli commit `command` through the journal.
//
// `run_operation` takes the operation as a record, as zarv-cli reads it from a file:
//   {"operation": "applyBoolean", "op": "union"|"subtract"|"intersect"|"exclude", "nodeIds": [...]}
//   {"operation": "offsetPath", "distance": d, "join": "round"|"miter"|"bevel", "miterLimit": 4, "nodeIds": [...]}
//   {"operation": "makeCompoundPath", "nodeIds": [...]} and {"operation": "releaseCompoundPath", "nodeIds": [id]}
//   {"operation": "smoothSelection", "nodeIds": [...]}
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "vector/boolean.h"

namespace zarv::vector {

struct Operation {
  bool ok = false;
  Value command;                    // a compound labelled `label`
  std::string label;
  std::vector<std::string> select;  // the nodes to select once committed
  std::string notice;               // shown after the change, when there is something to say
  std::string refusal;              // the message to show when !ok; the document stays as it is
};

// A fresh node id for a kind's letter ("p" for paths).
using IdSource = std::function<std::string(std::string_view prefix)>;

Operation apply_boolean(const Value& doc, const std::vector<std::string>& ids, BooleanOp op, const IdSource& new_id);
Operation offset_path(const Value& doc, const std::vector<std::string>& ids, double distance, Join join,
                      double miter_limit, const IdSource& new_id);
Operation make_compound_path(const Value& doc, const std::vector<std::string>& ids, const IdSource& new_id);
Operation release_compound_path(const Value& doc, const std::vector<std::string>& ids, const IdSource& new_id);

// Every anchor of each selected path made smooth (setGeometry per path, one step "Smooth").
Operation smooth_selection(const Value& doc, const std::vector<std::string>& ids);

Operation run_operation(const Value& doc, const Value& request, const IdSource& new_id);

}  // namespace zarv::vector
