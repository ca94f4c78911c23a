// The C entry points for open documents. Each open document is an engine document object
// behind a small integer handle; the editor holds the handle of each tab. Answers are
// result blocks (uint32 LE length + UTF-8 JSON), as in engine_api.cpp. Nothing throws.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "base/json_text.h"
#include "base/number_format.h"
#include "commands/kernel.h"
#include "io/image_import.h"
#include "io/project.h"
#include "journal/engine_document.h"
#include "select/select.h"
#include "vector/operations.h"

namespace {

using zarv::journal::CommitResult;
using zarv::journal::EngineDocument;

struct Documents {
  std::unordered_map<uint32_t, std::unique_ptr<EngineDocument>> open;
  // Each document's picking grid, kept between pointer moves while its revision stands.
  std::unordered_map<uint32_t, zarv::select::Picker> pickers;
  uint32_t next = 1;
};

Documents& documents() {
  static Documents* docs = new Documents();
  return *docs;
}

EngineDocument* find(uint32_t handle) {
  auto& open = documents().open;
  const auto it = open.find(handle);
  return it == open.end() ? nullptr : it->second.get();
}

uint8_t* block(const std::string& json) {
  auto* out = static_cast<uint8_t*>(std::malloc(4 + json.size()));
  if (!out) return nullptr;
  const auto n = static_cast<uint32_t>(json.size());
  std::memcpy(out, &n, 4);
  std::memcpy(out + 4, json.data(), json.size());
  return out;
}

uint8_t* no_document() { return block("{\"ok\":false,\"phase\":\"none\",\"message\":\"No such document.\"}"); }

uint8_t* opened(std::unique_ptr<EngineDocument> doc, const std::string& message) {
  const uint32_t handle = documents().next++;
  const uint64_t revision = doc->journal().revision();
  documents().open.emplace(handle, std::move(doc));
  std::string json = "{\"ok\":true,\"handle\":" + std::to_string(handle) + ",\"revision\":" + std::to_string(revision) +
                     ",\"message\":";
  zarv::append_json_string(json, message);
  json += '}';
  return block(json);
}

std::string_view text_of(const char* text, uint32_t length) {
  return text ? std::string_view(text, length) : std::string_view();
}

}  // namespace

extern "C" {

// {"ok":true,"handle":n,"revision":0,"message":<repairs made, or "">} or {"ok":false,"message"}.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_open(const char* text, uint32_t length) {
  const std::string_view project = text_of(text, length);
  std::optional<zarv::io::ProjectFile> file = zarv::io::parse_project(project);
  if (!file) {
    std::string json = "{\"ok\":false,\"message\":";
    zarv::append_json_string(json, zarv::io::open_error_message(project));
    json += '}';
    return block(json);
  }
  const std::string repairs = zarv::io::repair_summary(file->repairs);
  return opened(std::make_unique<EngineDocument>(std::move(file->doc), file->id_counter), repairs);
}

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_create() { return opened(EngineDocument::create(), ""); }

EMSCRIPTEN_KEEPALIVE void zarv_document_dispose(uint32_t handle) {
  documents().open.erase(handle);
  documents().pickers.erase(handle);
}

// `merge` is empty, {"kind":"concat"} or {"kind":"typing","edit","at","caretBefore",
// "caretAfter","format"}.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_do(uint32_t handle, const char* command, uint32_t command_length,
                                               const char* merge, uint32_t merge_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  const auto parsed = zarv::parse_json(text_of(command, command_length));
  if (!parsed.ok) {
    CommitResult r;
    r.status = CommitResult::Status::Failed;
    r.phase = zarv::journal::Phase::Invert;
    r.message = "The command is not valid JSON: " + parsed.error;
    return block(r.to_json());
  }
  std::optional<zarv::journal::MergeRequest> request;
  if (merge_length > 0) {
    const auto m = zarv::parse_json(text_of(merge, merge_length));
    if (m.ok && m.value.is_object()) {
      zarv::journal::MergeRequest req;
      if (m.value["kind"].as_string() == "typing") {
        req.kind = zarv::journal::MergeRequest::Kind::Typing;
        req.keystroke.kind = m.value["edit"].as_string();
        req.keystroke.at_ms = m.value["at"].as_number();
        req.keystroke.caret_before = m.value["caretBefore"].as_string();
        req.keystroke.caret_after = m.value["caretAfter"].as_string();
        req.keystroke.format = m.value["format"].as_string();
      }
      request = req;
    }
  }
  return block(doc->layout_do(parsed.value, {}, request).to_json());
}

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_undo(uint32_t handle) {
  EngineDocument* doc = find(handle);
  return doc ? block(doc->undo().to_json()) : no_document();
}

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_redo(uint32_t handle) {
  EngineDocument* doc = find(handle);
  return doc ? block(doc->redo().to_json()) : no_document();
}

EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_jump_to(uint32_t handle, double index) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  const double clamped = index < 0 ? 0 : index > 1e15 ? 1e15 : index;
  return block(doc->jump_to(static_cast<int64_t>(clamped)).to_json());
}

EMSCRIPTEN_KEEPALIVE int zarv_document_can_undo(uint32_t handle) {
  EngineDocument* doc = find(handle);
  return doc && doc->journal().can_undo() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int zarv_document_can_redo(uint32_t handle) {
  EngineDocument* doc = find(handle);
  return doc && doc->journal().can_redo() ? 1 : 0;
}

// The "History states" preference: how many undo steps the document keeps.
EMSCRIPTEN_KEEPALIVE void zarv_document_set_max_depth(uint32_t handle, uint32_t depth) {
  if (EngineDocument* doc = find(handle)) doc->journal().set_max_depth(depth);
}

// -1 for a handle that names no document.
EMSCRIPTEN_KEEPALIVE double zarv_document_revision(uint32_t handle) {
  EngineDocument* doc = find(handle);
  return doc ? static_cast<double>(doc->journal().revision()) : -1;
}

// {"applied":[labels, oldest first],"redoable":[labels, nearest first]}
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_history(uint32_t handle) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  const EngineDocument::History h = doc->history();
  std::string json = "{\"applied\":[";
  for (size_t i = 0; i < h.applied.size(); ++i) {
    if (i) json += ',';
    zarv::append_json_string(json, h.applied[i]);
  }
  json += "],\"redoable\":[";
  for (size_t i = 0; i < h.redoable.size(); ++i) {
    if (i) json += ',';
    zarv::append_json_string(json, h.redoable[i]);
  }
  json += "]}";
  return block(json);
}

// The document record as JSON (null for an unknown handle).
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_read(uint32_t handle) {
  EngineDocument* doc = find(handle);
  return block(doc ? zarv::to_json(doc->doc()) : std::string("null"));
}

// One record as JSON, or null.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_read_record(uint32_t handle, const char* kind, uint32_t kind_length,
                                                        const char* id, uint32_t id_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return block("null");
  return block(zarv::to_json(doc->record(text_of(kind, kind_length), text_of(id, id_length))));
}

// The project file text as a save writes it (itself JSON), or null.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_serialise(uint32_t handle, double now_ms) {
  EngineDocument* doc = find(handle);
  if (!doc) return block("null");
  return block(zarv::io::serialise_project(doc->doc(), doc->ids().counter(), now_ms));
}

// The id of the topmost node under the point (surface coordinates) as a JSON string, or null.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_hit_test(uint32_t handle, const char* surface, uint32_t surface_length,
                                                     double x, double y, double zoom, const char* entered,
                                                     uint32_t entered_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return block("null");
  zarv::select::HitOptions options;
  options.zoom = zoom;
  options.entered = text_of(entered, entered_length);
  const std::string id =
      documents().pickers[handle].hit_test(doc->doc(), text_of(surface, surface_length), {x, y}, options);
  if (id.empty()) return block("null");
  std::string json;
  zarv::append_json_string(json, id);
  return block(json);
}

// The ids of the nodes the rectangle touches (or, with `contain` set, holds whole) as a
// JSON list in paint order.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_band_select(uint32_t handle, const char* surface, uint32_t surface_length,
                                                        double x0, double y0, double x1, double y1, int contain,
                                                        const char* entered, uint32_t entered_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return block("[]");
  const auto ids = documents().pickers[handle].band_select(
      doc->doc(), text_of(surface, surface_length), {x0, y0, x1, y1, true},
      contain ? zarv::select::BandMode::Contain : zarv::select::BandMode::Touch, text_of(entered, entered_length));
  std::string json = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) json += ',';
    zarv::append_json_string(json, ids[i]);
  }
  json += ']';
  return block(json);
}

// Where each named node sits (JSON list of ids in): {id: {surfaceId, parentId, toSurface,
// parentToSurface, box: {x0, y0, x1, y1} or null}}; unknown ids are left out.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_placements(uint32_t handle, const char* ids, uint32_t ids_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return block("{}");
  const auto parsed = zarv::parse_json(text_of(ids, ids_length));
  if (!parsed.ok || !parsed.value.is_array()) return block("{}");
  const auto matrix = [](std::string& json, const zarv::Matrix& m) {
    json += '[';
    const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) {
      if (i) json += ',';
      zarv::append_json_number(json, v[i]);
    }
    json += ']';
  };
  std::string json = "{";
  bool first = true;
  for (const auto& item : parsed.value.items()) {
    if (!item.is_string()) continue;
    const auto p = zarv::select::placement(doc->doc(), item.as_string());
    if (!p.found) continue;
    if (!first) json += ',';
    first = false;
    zarv::append_json_string(json, item.as_string());
    json += ":{\"surfaceId\":";
    zarv::append_json_string(json, p.surface_id);
    json += ",\"parentId\":";
    zarv::append_json_string(json, p.parent_id);
    json += ",\"toSurface\":";
    matrix(json, p.to_surface);
    json += ",\"parentToSurface\":";
    matrix(json, p.parent_to_surface);
    json += ",\"box\":";
    if (p.box.valid) {
      json += "{\"x0\":";
      zarv::append_json_number(json, p.box.x0);
      json += ",\"y0\":";
      zarv::append_json_number(json, p.box.y0);
      json += ",\"x1\":";
      zarv::append_json_number(json, p.box.x1);
      json += ",\"y1\":";
      zarv::append_json_number(json, p.box.y1);
      json += '}';
    } else {
      json += "null";
    }
    json += '}';
  }
  json += '}';
  return block(json);
}

// `count` fresh ids with the prefix (a node kind's letter: "p", "g", …) from the document's
// own counter, as a JSON list; ids the document already uses are skipped.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_new_ids(uint32_t handle, const char* prefix, uint32_t prefix_length,
                                                    uint32_t count) {
  EngineDocument* doc = find(handle);
  if (!doc) return block("[]");
  const zarv::Value& nodes = doc->doc()["nodes"];
  std::string json = "[";
  for (uint32_t i = 0; i < count && i < 100000; ++i) {
    const std::string id = doc->ids().next_unused(text_of(prefix, prefix_length), [&](std::string_view candidate) {
      return nodes[std::string(candidate)].is_object();
    });
    if (i) json += ',';
    zarv::append_json_string(json, id);
  }
  json += ']';
  return block(json);
}

// What a command would make of the nodes it changes, without committing it: {"ok":true,
// "nodes":{id: record}} with every node whose record the command replaces (a node it removes
// is left out), or {"ok":false,"message"}. Tools draw a drag live from this, then commit the
// final command once.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_preview(uint32_t handle, const char* command, uint32_t command_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  const auto parsed = zarv::parse_json(text_of(command, command_length));
  if (!parsed.ok) {
    std::string json = "{\"ok\":false,\"message\":";
    zarv::append_json_string(json, "The command is not valid JSON: " + parsed.error);
    return block(json + "}");
  }
  const zarv::Value& before = doc->doc();
  const auto applied = zarv::commands::apply(before, parsed.value);
  if (!applied.ok()) {
    std::string json = "{\"ok\":false,\"message\":";
    zarv::append_json_string(json, applied.problem->message);
    return block(json + "}");
  }
  const zarv::Value& old_nodes = before["nodes"];
  std::string json = "{\"ok\":true,\"nodes\":{";
  bool first = true;
  for (const auto& [id, node] : applied.value["nodes"].fields()) {
    if (node.same(old_nodes[id])) continue;
    if (!first) json += ',';
    first = false;
    zarv::append_json_string(json, id);
    json += ':';
    zarv::append_json(json, node);
  }
  return block(json + "}}");
}

// A path operation on the document (the record zarv-cli op reads: {"operation", "nodeIds", ...})
// planned, not committed: {"ok":true,"command":compound,"label","select":[ids],"notice"} or
// {"ok":false,"refused":message}. The editor commits `command` through its history, one step.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_operation(uint32_t handle, const char* request, uint32_t request_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  const auto parsed = zarv::parse_json(text_of(request, request_length));
  const zarv::vector::Operation o =
      zarv::vector::run_operation(doc->doc(), parsed.ok ? parsed.value : zarv::Value(),
                                  [doc](std::string_view prefix) {
                                    return doc->ids().next_unused(prefix, [doc](std::string_view id) {
                                      return doc->doc()["nodes"][std::string(id)].is_object();
                                    });
                                  });
  std::string json;
  if (!o.ok) {
    json = "{\"ok\":false,\"refused\":";
    zarv::append_json_string(json, o.refusal);
    return block(json + "}");
  }
  json = "{\"ok\":true,\"command\":";
  zarv::append_json(json, o.command);
  json += ",\"label\":";
  zarv::append_json_string(json, o.label);
  json += ",\"select\":[";
  for (size_t i = 0; i < o.select.size(); ++i) {
    if (i) json += ',';
    zarv::append_json_string(json, o.select[i]);
  }
  json += "],\"notice\":";
  zarv::append_json_string(json, o.notice);
  return block(json + "}");
}

}  // extern "C"

// ---- images ------------------------------------------------------------------------------

namespace {

uint8_t* made_command(const zarv::Result<zarv::Value>& made) {
  if (!made.ok) {
    std::string json = "{\"ok\":false,\"message\":";
    zarv::append_json_string(json, made.error);
    return block(json + "}");
  }
  return block("{\"ok\":true,\"command\":" + zarv::to_json(made.value) + "}");
}

}  // namespace

extern "C" {

// A new document's project text made from an image file: {"ok":true,"project":text} or
// {"ok":false,"message"} with the raster store's refusal.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_image_import(const uint8_t* bytes, uint32_t length, const char* name,
                                                uint32_t name_length, double now_ms) {
  const auto made = zarv::io::import_image_project({bytes, length}, std::string(text_of(name, name_length)), now_ms);
  std::string json = made.ok ? "{\"ok\":true,\"project\":" : "{\"ok\":false,\"message\":";
  zarv::append_json_string(json, made.ok ? made.value : made.error);
  return block(json + "}");
}

// The command that places an image file on a surface: {"ok":true,"command"} or a refusal.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_place_image(uint32_t handle, const char* surface, uint32_t surface_length,
                                                        const uint8_t* bytes, uint32_t length, const char* name,
                                                        uint32_t name_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  return made_command(zarv::io::place_image_command(doc->doc(), std::string(text_of(surface, surface_length)), {bytes, length},
                                                    std::string(text_of(name, name_length)), doc->ids()));
}

// The command that adds an empty paint layer on top of a surface.
EMSCRIPTEN_KEEPALIVE uint8_t* zarv_document_paint_layer(uint32_t handle, const char* surface, uint32_t surface_length) {
  EngineDocument* doc = find(handle);
  if (!doc) return no_document();
  return made_command(zarv::io::paint_layer_command(doc->doc(), std::string(text_of(surface, surface_length)), doc->ids()));
}

}  // extern "C"
