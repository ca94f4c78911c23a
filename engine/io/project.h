#pragma once
// The .zarv project file: {"version":V,"idCounter":N,"doc":D} around the document record,
// reading with migration and repair of every readable version, the messages a user sees,
// and the workspace record that holds every open tab for recovery.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace zarv::io {

struct Repairs {
  std::vector<std::string> master_loops;  // names of masters whose loop was cut
  int threads = 0;                        // broken text-thread links cut
  int shape_effects = 0;                  // geometry effects this version cannot draw, removed
  // Tree damage mended on load (not part of the user's summary, for diagnosis).
  int tree_links_dropped = 0;
};

struct ProjectFile {
  Value doc;
  uint64_t id_counter = 0;
  int version = 0;  // as written in the file
  Repairs repairs;
};

// Reads a project file; nothing when the text is refused (open_error_message says why).
std::optional<ProjectFile> parse_project(std::string_view text);
std::string open_error_message(std::string_view text);

// "Repaired 1 master loop and 2 broken text threads in this file", or empty.
std::string repair_summary(const Repairs& repairs);
// base, or base + ". " + the summary.
std::string opened_message(std::string_view base, const Repairs& repairs);

// The migration every read runs, from `version` to the current shape. Ids it needs come
// from `counter`, which is raised past every id the document already uses.
Value migrate_document(const Value& doc, int version, uint64_t& counter, Repairs& repairs);

// Writes the envelope. Live components are republished on the document being written
// (it is the caller's snapshot, so the open document never changes); `now_ms` stamps them.
std::string serialise_project(const Value& doc, uint64_t id_counter, double now_ms);
// The envelope around already-serialised document text, without republishing (crash
// recovery and backups write the document as it is).
std::string wrap_project(std::string_view document_text, uint64_t id_counter);
Value republish_live_components(const Value& doc, double now_ms);

// --- Workspace recovery ------------------------------------------------------------------

struct WorkspaceTab {
  std::string id, name;
  bool dirty = false;
  std::optional<double> last_saved_at;  // ms since 1970
  uint64_t id_counter = 0;
  std::vector<std::string> selection;
  std::optional<std::string> surface_focus;
  std::string document_text;  // compact document JSON, spliced in as is
};

struct Workspace {
  std::string active_tab_id;
  std::vector<WorkspaceTab> tabs;
};

std::string serialise_workspace(const Workspace& workspace);
// Each tab's document is parsed and migrated like a project file; a record that is not a
// workspace (or has no usable tab) gives nothing.
struct ParsedWorkspaceTab {
  WorkspaceTab tab;  // document_text left empty
  ProjectFile project;
};
struct ParsedWorkspace {
  std::string active_tab_id;
  std::vector<ParsedWorkspaceTab> tabs;
};
std::optional<ParsedWorkspace> parse_workspace(std::string_view text);

}  // namespace zarv::io
