#pragma once
// The editor's kernel: the plain kernel plus the guards that keep a document's invariants
// with a message for the user, and the follow-ups that features add to a command before it
// is committed (perspective paint planes, objects attached to 3D faces, image frames).
#include <string>
#include <vector>

#include "commands/kernel.h"

namespace zarv::commands {

// The follow-up stages in the order they run. Each feature fills its own stage.
inline constexpr const char* kPerspectivePlanesStage = "perspectivePaintPlanes";
inline constexpr const char* kSolidFacesStage = "solidFaces";
inline constexpr const char* kImageFramesStage = "imageFrames";

// Refusals a command meets before it is inverted; nothing when it may go ahead.
std::optional<std::string> guard_refusal(const Value& doc, const Value& command);

class EditorKernel : public Kernel {
 public:
  // Follow-up commands for `command` on `doc` (the document before it); an empty list when
  // the stage has nothing to add. A refusal stops the edit.
  using FollowUps = std::function<Outcome<std::vector<Value>>(const Value& doc, const Value& command)>;

  // Adds a stage's hook; hooks run by stage order, then in the order they were added.
  void add_follow_ups(std::string stage, FollowUps hook);

  // The command itself, or a compound {command, follow-ups...} under the command's label.
  Outcome<Value> prepare(const Value& doc, const Value& command) const override;
  // The guards first, then the plain inverse.
  Outcome<Value> invert(const Value& doc, const Value& command) const override;

 private:
  struct Stage {
    std::string name;
    std::vector<FollowUps> hooks;
  };
  std::vector<Stage> stages_ = {{kPerspectivePlanesStage, {}}, {kSolidFacesStage, {}}, {kImageFramesStage, {}}};
};

}  // namespace zarv::commands
