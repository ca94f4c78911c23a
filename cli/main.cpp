// zarv-cli: the engine, natively and headless, for scripts. Every command answers on
// stdout, reports problems as one sentence on stderr, and exits 0 on success, 1 when the
// input was refused and 2 when the command line itself was wrong.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/version.h"
#include "canvas/canvas.h"
#include "canvas/script.h"
#include "document/normalise.h"
#include "document/tree.h"
#include "io/asset_images.h"
#include "io/deep_pixels.h"
#include "io/image_import.h"
#include "io/png.h"
#include "io/project.h"
#include "journal/engine_document.h"
#include "render/painter.h"
#include "select/select.h"
#include "text/shaper.h"
#include "vector/operations.h"

namespace {

// The usage text is printed on stdout for help and, after the error sentence, on stderr for every
// wrong command line, so a new command needs an entry here as well as a branch in main.
constexpr const char* kUsage =
    "Usage: zarv-cli <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  --version              print the version\n"
    "  --help                 print this help\n"
    "  libraries              print the library releases the engine was built with\n"
    "  validate FILE          print what opening the project file would say (its repairs, or\n"
    "                         why it is refused, and deep pixels that cannot be read); exit 0\n"
    "                         when it opens, 1 when refused\n"
    "  migrate FILE [-o OUT]  write the project file as this version saves it (to stdout or OUT)\n"
    "  normalize FILE         print the normalised document of a project file (or of a bare\n"
    "                         document record) as JSON\n"
    "  info FILE              print a one-line JSON summary: surfaces, nodes by kind, assets,\n"
    "                         idCounter\n"
    "  apply FILE COMMANDS.json [--undo-all] [-o OUT]\n"
    "                         commit each command record of the JSON list as one edit, as the\n"
    "                         editor does; with --undo-all undo every edit afterwards; write the\n"
    "                         project file (to stdout or OUT). A refused command is named on\n"
    "                         stderr and skipped; exit 1 when any command was not applied\n"
    "  op FILE OPERATION.json [-o OUT]\n"
    "                         run one path operation as the editor does, e.g.\n"
    "                         {\"operation\":\"applyBoolean\",\"op\":\"union\",\"nodeIds\":[\"p1\",\"p2\"]}\n"
    "                         or {\"operation\":\"offsetPath\",\"distance\":2,\"join\":\"miter\",\n"
    "                         \"nodeIds\":[\"p1\"]} (also makeCompoundPath, releaseCompoundPath);\n"
    "                         print its notice and write the project file (to OUT, or back to\n"
    "                         FILE); on a refusal print it, leave the file alone and exit 1\n"
    "  draw SCENE.json -o OUT.png [--font FILE]\n"
    "  render FILE [--surface ID|NAME] [--scale S] [--transparent] -o OUT.png\n"
    "                         render one surface of a project file (the first by default) as\n"
    "                         exports do: no editing marks, over its background unless\n"
    "                         --transparent, at S pixels per unit (default 1)\n"
    "                         run a canvas scene script and write the surface as an 8-bit\n"
    "                         RGBA PNG (text uses FILE, by default the bundled UI font)\n"
    "  hit FILE --surface ID|NAME X Y [--zoom Z] [--entered GROUP]\n"
    "                         print the id of the topmost node under the point (surface\n"
    "                         coordinates) as {\"id\":...}, null for none; Z sets the 3-pixel\n"
    "                         tolerance, GROUP is the group whose children are picked\n"
    "  band FILE --surface ID|NAME X0 Y0 X1 Y1 [--contain] [--entered GROUP]\n"
    "                         print the ids of the nodes the rectangle touches (or holds\n"
    "                         whole) as {\"ids\":[...]}, in paint order\n"
    "  import-image IN.png|jpg|webp -o OUT.zarv\n"
    "                         make a project file of an image, as the editor's Open does: one\n"
    "                         surface of the image's size holding it as a raster layer (a\n"
    "                         JPEG's EXIF orientation applied); exit 1 when it is refused\n"
    "  shape FONT TEXT [--face N]\n"
    "                         shape TEXT in the font file FONT and print the glyphs as JSON\n"
    "                         (glyph id, UTF-16 cluster, advance, x and y offsets, font units)\n";

// Every argument problem ends here: the sentence and the whole usage text go to stderr and 2 comes
// back, which each command function returns straight to main as the exit code.
int usage_error(const std::string& message) {
  std::cerr << "zarv-cli: " << message << "\n" << kUsage;
  return 2;
}

// Reads the whole file into `out` as raw bytes. An empty file yields true with an empty vector.
// Reading to the end sets eofbit and failbit but not badbit, so only `bad()` marks a real read
// error.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Reads a project file ({"version", "idCounter", "doc"}) or a bare document record.
struct LoadedDocument {
  // The document record itself: the project's "doc" object, or the whole parsed object when the
  // file is a bare record.
  zarv::Value doc;
  zarv::Value id_counter;  // null for a bare record
};

// Tells the two accepted shapes apart without normalising or repairing anything; callers normalise
// what they get. JSON that parses but is not an object, such as `[]`, is refused with the same
// sentence as unparsable text, minus the parser's detail.
bool load_document(const std::string& path, LoadedDocument& out) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    std::cerr << "zarv-cli: " << path << " could not be read.\n";
    return false;
  }
  // The bytes are only viewed as characters here, not copied, so the view is valid only while
  // `bytes` is alive, which covers the whole parse.
  const auto parsed = zarv::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed.ok || !parsed.value.is_object()) {
    std::cerr << "zarv-cli: " << path << " isn\u2019t a valid Zarv document";
    if (!parsed.ok) std::cerr << " (" << parsed.error << ")";
    std::cerr << ".\n";
    return false;
  }
  const zarv::Value& v = parsed.value;
  // Both tests are needed: a bare record that happens to carry a "doc" object but no "version"
  // stays whole, and a "version" beside a non-object "doc" also leaves the file treated as a bare
  // record.
  if (v["doc"].is_object() && v.has("version")) {
    out.doc = v["doc"];
    out.id_counter = v["idCounter"];
  } else {
    out.doc = v;
  }
  return true;
}

// Skips the project opener, so no repairs are reported and nothing is refused beyond unreadable or
// non-object JSON; the normaliser alone decides what the printed record holds.
int cmd_normalize(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("normalize takes one file.");
  LoadedDocument loaded;
  if (!load_document(std::string(args[0]), loaded)) return 1;
  std::cout << zarv::to_json(zarv::document::normalise_document(loaded.doc)) << "\n";
  return 0;
}

// Summarises the normalised document rather than the raw file, so the counts are those the
// normaliser leaves.
int cmd_info(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("info takes one file.");
  LoadedDocument loaded;
  if (!load_document(std::string(args[0]), loaded)) return 1;
  const zarv::Value doc = zarv::document::normalise_document(loaded.doc);
  zarv::ObjectBuilder kinds;
  // Nodes are tallied per "kind" string; a node whose kind is empty is counted under the key
  // "unknown".
  for (const auto& [id, node] : doc["nodes"].fields()) {
    const std::string& kind = node["kind"].as_string();
    kinds.set(kind.empty() ? "unknown" : kind, kinds.get(kind.empty() ? "unknown" : kind).as_number() + 1);
  }
  // idCounter is passed through exactly as the file holds it, and is null for a bare record.
  const zarv::Value summary = zarv::Value::object({{"surfaces", doc["surfaces"].size()},
                                                   {"nodes", kinds.build()},
                                                   {"assets", doc["assets"].size()},
                                                   {"idCounter", loaded.id_counter}});
  std::cout << zarv::to_json(summary) << "\n";
  return 0;
}

// Like read_file, but it says on stderr why it failed and hands the bytes back as a string. The
// encoding is not checked.
bool read_text(const std::string& path, std::string& out) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    std::cerr << "zarv-cli: " << path << " could not be read.\n";
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Both outcomes are answers here, so both go to stdout: the refusal with exit 1, or the opened
// message with its repairs and exit 0.
int cmd_validate(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("validate takes one file.");
  std::string text;
  if (!read_text(std::string(args[0]), text)) return 1;
  const auto file = zarv::io::parse_project(text);
  if (!file) {
    std::cout << zarv::io::open_error_message(text) << "\n";
    return 1;
  }
  // The file's stem names it in the message: "art/poster.json" is reported as "Opened
  // poster.zarv".
  const std::string name = std::filesystem::path(std::string(args[0])).stem().string();
  std::cout << zarv::io::opened_message("Opened " + name + ".zarv", file->repairs) << "\n";
  // Deep pixels that cannot be read leave their layers drawn from the 8-bit image.
  for (const auto& [id, asset] : file->doc["assets"].fields()) {
    if (!asset.has("deep")) continue;
    const auto deep = zarv::io::resolve_deep(asset);
    if (!deep.ok) std::cout << id << ": " << deep.error << " (showing the 8-bit image)\n";
  }
  return 0;
}

// Replaces `path` only once the whole text is on disk, so a failed write never leaves a
// half-written project behind.
bool write_atomically(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target, so the rename stays within one directory. A
  // leftover from an earlier failed run is truncated and reused.
  const std::string temp = path + ".zarv-swap";
  {
    // The stream lives in its own block so it is closed before the rename moves the file.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // The check after flush catches a failure in either the write or the flush. The partial
    // temporary file is removed, so the target is never touched.
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// `-o` may come before or after the file, and a second file name is a usage error. The text goes
// through the project opener, so its repairs are kept and written out in the current save format.
int cmd_migrate(const std::vector<std::string_view>& args) {
  std::string input, output;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) return usage_error("-o needs a file name.");
      output = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else {
      return usage_error("migrate takes one file.");
    }
  }
  if (input.empty()) return usage_error("migrate takes one file.");
  std::string text;
  if (!read_text(input, text)) return 1;
  const auto file = zarv::io::parse_project(text);
  if (!file) {
    std::cerr << "zarv-cli: " << zarv::io::open_error_message(text) << ".\n";
    return 1;
  }
  // The save timestamp is milliseconds since the Unix epoch, held as a double.
  const double now_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string saved = zarv::io::serialise_project(file->doc, file->id_counter, now_ms);
  if (output.empty()) {
    std::cout << saved;
    return 0;
  }
  if (!write_atomically(output, saved)) {
    std::cerr << "zarv-cli: " << output << " could not be written.\n";
    return 1;
  }
  return 0;
}

// The save timestamp that apply, op, render and import-image pass on: milliseconds since the Unix
// epoch.
double now_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
}

// A project file and the JSON file that says what to do with it (a list of commands, or one
// operation record), as `apply` and `op` read them; nothing, after saying why, when either
// cannot be read or has the wrong shape.
std::optional<std::pair<zarv::io::ProjectFile, zarv::Value>> read_project_with(const std::string& project,
                                                                               const std::string& side, bool list,
                                                                               const char* what) {
  // Both files are read before either is parsed. Then `list` picks the required top-level shape,
  // an array for apply and an object for op, and `what` finishes the error sentence, e.g.
  // "cmds.json must hold a JSON list of command records."
  std::string text, side_text;
  // The || short-circuits, so the side file is not even read when the project cannot be.
  if (!read_text(project, text) || !read_text(side, side_text)) return std::nullopt;
  auto file = zarv::io::parse_project(text);
  if (!file) {
    std::cerr << "zarv-cli: " << zarv::io::open_error_message(text) << ".\n";
    return std::nullopt;
  }
  auto parsed = zarv::parse_json(side_text);
  if (!parsed.ok || (list ? !parsed.value.is_array() : !parsed.value.is_object())) {
    std::cerr << "zarv-cli: " << side << " must hold " << what;
    if (!parsed.ok) std::cerr << " (" << parsed.error << ")";
    std::cerr << ".\n";
    return std::nullopt;
  }
  // Moves the opened project and the side value out, so the caller owns both without another copy
  // of the document.
  return std::make_pair(std::move(*file), std::move(parsed.value));
}

// Flags may appear anywhere, and exactly two other words are required. Commands are committed one
// by one in list order, and a failure does not stop the loop, so later commands run against the
// document without the skipped ones. The result is written even when some failed, and the exit
// code is then 1.
int cmd_apply(const std::vector<std::string_view>& args) {
  std::vector<std::string> positional;
  std::string output;
  bool undo_all = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) return usage_error("-o needs a file name.");
      output = args[++i];
    } else if (args[i] == "--undo-all") {
      undo_all = true;
    } else {
      positional.emplace_back(args[i]);
    }
  }
  if (positional.size() != 2) return usage_error("apply takes a project file and a command list.");
  auto opened = read_project_with(positional[0], positional[1], true, "a JSON list of command records");
  if (!opened) return 1;
  zarv::journal::EngineDocument doc(std::move(opened->first.doc), opened->first.id_counter);
  const zarv::Value& commands = opened->second;
  bool all_applied = true;
  // Counting from 1 names positions as a person counts them: the third record is reported as
  // "command 3".
  size_t n = 0;
  for (const zarv::Value& command : commands.items()) {
    ++n;
    const zarv::journal::CommitResult r = doc.layout_do(command);
    if (r.ok()) continue;
    all_applied = false;
    // A refusal prints only the engine's own sentence; any other failure also names the command's
    // position and the phase it stopped in.
    if (r.status == zarv::journal::CommitResult::Status::Refused) {
      std::cerr << "zarv-cli: " << r.message << "\n";
    } else {
      std::cerr << "zarv-cli: command " << n << " was skipped (" << zarv::journal::phase_name(r.phase)
                << "): " << r.message << "\n";
    }
  }
  // Undoes until the journal reports nothing left. The first undo that fails stops the loop and
  // makes the exit code 1, and whatever state was reached is still written.
  if (undo_all) {
    while (doc.journal().can_undo()) {
      const zarv::journal::CommitResult r = doc.undo();
      if (r.ok()) continue;
      std::cerr << "zarv-cli: undo stopped (" << zarv::journal::phase_name(r.phase) << "): " << r.message << "\n";
      all_applied = false;
      break;
    }
  }
  // The counter comes from the engine's id source after all edits, so ids handed out by the
  // commands are not given out again after reopening.
  const std::string saved = zarv::io::serialise_project(doc.doc(), doc.ids().counter(), now_ms());
  if (output.empty()) {
    std::cout << saved;
  } else if (!write_atomically(output, saved)) {
    std::cerr << "zarv-cli: " << output << " could not be written.\n";
    return 1;
  }
  return all_applied ? 0 : 1;
}

// Plans one operation, then commits it as a single edit. Unlike apply, the default target is the
// input file itself, rewritten atomically. A refusal or a failed commit is the answer, printed on
// stdout with exit 1, and leaves the file untouched.
int cmd_op(const std::vector<std::string_view>& args) {
  std::vector<std::string> positional;
  std::string output;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) return usage_error("-o needs a file name.");
      output = args[++i];
    } else {
      positional.emplace_back(args[i]);
    }
  }
  if (positional.size() != 2) return usage_error("op takes a project file and an operation file.");
  auto opened = read_project_with(positional[0], positional[1], false, "one JSON object naming an operation");
  if (!opened) return 1;
  zarv::journal::EngineDocument doc(std::move(opened->first.doc), opened->first.id_counter);
  // The id callback asks the document's id source for the next id with the prefix that no current
  // node uses. The existence check reads the live document, so ids taken while planning are tested
  // against the nodes as they stand.
  const zarv::vector::Operation o = zarv::vector::run_operation(doc.doc(), opened->second, [&doc](std::string_view prefix) {
    return doc.ids().next_unused(prefix, [&doc](std::string_view id) { return doc.doc()["nodes"][std::string(id)].is_object(); });
  });
  if (!o.ok) {
    std::cout << o.refusal << "\n";
    return 1;
  }
  // The planned command goes through the same journal path as apply's commands, so it is checked
  // again at commit time.
  const zarv::journal::CommitResult r = doc.layout_do(o.command);
  if (!r.ok()) {
    std::cout << r.message << "\n";
    return 1;
  }
  // The notice is printed only after the write succeeds, so stdout reports success only when the
  // file has been replaced.
  const std::string target = output.empty() ? positional[0] : output;
  if (!write_atomically(target, zarv::io::serialise_project(doc.doc(), doc.ids().counter(), now_ms()))) {
    std::cerr << "zarv-cli: " << target << " could not be written.\n";
    return 1;
  }
  std::cout << o.notice << "\n";
  return 0;
}

// `--face` takes a decimal number from 0 to 65535. The JSON is built by hand:
// {"unitsPerEm":U,"glyphs":[[glyph,cluster,advance,dx,dy],...]}.
int cmd_shape(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> positional;
  uint32_t face = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--face") {
      if (i + 1 >= args.size()) return usage_error("--face needs a number.");
      const std::string value(args[++i]);
      char* end = nullptr;
      const unsigned long n = std::strtoul(value.c_str(), &end, 10);
      // "", "3x" and "70000" are refused. A leading minus makes strtoul wrap to a huge value,
      // which the 0xFFFF bound then rejects.
      if (value.empty() || *end != '\0' || n > 0xFFFF) return usage_error("--face needs a number.");
      face = static_cast<uint32_t>(n);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return usage_error("shape takes a font file and a text.");
  std::vector<uint8_t> font;
  if (!read_file(std::string(positional[0]), font)) {
    std::cerr << "zarv-cli: " << positional[0] << " could not be read.\n";
    return 1;
  }
  const auto result = zarv::text::shape_run(font, face, positional[1]);
  if (!result.ok) {
    std::cerr << "zarv-cli: " << result.error << "\n";
    return 1;
  }
  const zarv::text::ShapedRun& run = result.value;
  // Each glyph is a five-number array in the order the usage text lists, not an object, which
  // keeps long runs compact.
  std::cout << "{\"unitsPerEm\":" << run.units_per_em << ",\"glyphs\":[";
  for (size_t i = 0; i < run.glyphs.size(); ++i) {
    const auto& g = run.glyphs[i];
    std::cout << (i ? "," : "") << '[' << g.glyph << ',' << g.cluster << ',' << g.advance << ','
              << g.offset_x << ',' << g.offset_y << ']';
  }
  std::cout << "]}\n";
  return 0;
}

// The default font for draw when `--font` is absent. If it cannot be read, draw still runs and
// only leaves text out.
constexpr const char* kUiFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The surface as an 8-bit RGBA PNG, replacing OUT only once it is complete.
int write_png(const zarv::canvas::Image& image, const std::string& output) {
  std::vector<uint8_t> rgba(image.data.size());
  zarv::canvas::unpremultiply(image.data.data(), rgba.data(), int64_t{image.width} * image.height);
  const std::string png = zarv::io::encode_png_rgba8(rgba.data(), image.width, image.height);
  if (png.empty() || !write_atomically(output, png)) {
    std::cerr << "zarv-cli: " << output << " could not be written.\n";
    return 1;
  }
  return 0;
}

// `-o` and `--font` share one branch, and a repeated flag keeps its last value. A font that fails
// to load is only a warning on stderr. The exit code then comes from the script run and the PNG
// write.
int cmd_draw(const std::vector<std::string_view>& args) {
  std::string input, output, font_path = kUiFont;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--font") {
      if (i + 1 >= args.size()) return usage_error(std::string(args[i]) + " needs a file name.");
      (args[i] == "-o" ? output : font_path) = args[i + 1];
      ++i;
    } else if (input.empty()) {
      input = args[i];
    } else {
      return usage_error("draw takes one scene file.");
    }
  }
  if (input.empty() || output.empty()) return usage_error("draw takes a scene file and -o OUT.png.");
  std::string text;
  if (!read_text(input, text)) return 1;
  zarv::canvas::ScriptOptions options;
  // The font bytes are held in a shared pointer because Font::load takes them in that form.
  auto font_bytes = std::make_shared<std::vector<uint8_t>>();
  if (read_file(font_path, *font_bytes)) {
    std::string font_error;
    options.font = zarv::canvas::Font::load(font_bytes, &font_error);
    if (!options.font) std::cerr << "zarv-cli: " << font_path << ": " << font_error << " Text will not be drawn.\n";
  } else {
    std::cerr << "zarv-cli: " << font_path << " could not be read; text will not be drawn.\n";
  }
  auto result = zarv::canvas::run_script(text, options);
  if (!result.ok) {
    std::cerr << "zarv-cli: " << input << ": " << result.error << "\n";
    return 1;
  }
  return write_png(result.value, output);
}

// A project file as opening it gives it, or a bare document record normalised.
bool open_document(const std::string& input, zarv::Value& doc) {
  std::string text;
  if (!read_text(input, text)) return false;
  if (auto file = zarv::io::parse_project(text)) {
    doc = file->doc;
    return true;
  }
  const auto parsed = zarv::parse_json(text);
  if (parsed.ok && parsed.value.is_object() && !parsed.value.has("version") && parsed.value["surfaces"].is_array()) {
    doc = zarv::document::normalise_document(parsed.value);
    return true;
  }
  std::cerr << "zarv-cli: " << zarv::io::open_error_message(text) << "\n";
  return false;
}

// The whole string must be one finite number: "1.5" passes, while "1.5px", "", "inf" and "nan"
// fail.
bool parse_number(std::string_view text, double& out) {
  const std::string value(text);
  char* end = nullptr;
  out = std::strtod(value.c_str(), &end);
  return !value.empty() && *end == '\0' && std::isfinite(out);
}

// The picking commands share their arguments: FILE --surface ID|NAME, `count` numbers, and
// the options each takes.
struct PickArgs {
  // `surface` is an id or a name and is resolved by open_pick; `entered` stays empty when
  // `--entered` is not given.
  std::string input, surface, entered;
  // The coordinates in the order given: X Y for hit, X0 Y0 X1 Y1 for band.
  std::vector<double> numbers;
  // Only hit sets the zoom; band never reads it.
  double zoom = 1;
  // Only band sets `contain`.
  bool contain = false;
};

// Returns 0 on success, otherwise the 2 from usage_error, which callers return directly. `band`
// turns `--contain` on and `--zoom` off, so for band "--zoom" falls through to number parsing and
// fails there. The first other word is the file and every later one must be a number, so negative
// values such as "-5" work.
int parse_pick(const std::vector<std::string_view>& args, const char* command, size_t count, bool band, PickArgs& out) {
  const std::string name(command);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--surface" || a == "--entered" || (a == "--zoom" && !band)) {
      if (i + 1 >= args.size()) return usage_error(std::string(a) + (a == "--zoom" ? " needs a number." : " needs an id."));
      const std::string_view value = args[++i];
      if (a == "--surface") out.surface = value;
      else if (a == "--entered") out.entered = value;
      else if (!parse_number(value, out.zoom) || !(out.zoom > 0)) return usage_error("--zoom needs a number above 0.");
    } else if (a == "--contain" && band) {
      out.contain = true;
    } else if (out.input.empty()) {
      out.input = a;
    } else {
      double n = 0;
      if (!parse_number(a, n)) return usage_error(name + " needs finite numbers for its coordinates.");
      out.numbers.push_back(n);
    }
  }
  // The number count must match exactly: hit with three numbers is a usage error.
  if (out.input.empty() || out.surface.empty() || out.numbers.size() != count)
    return usage_error(name + " takes a project file, --surface ID|NAME and " + std::to_string(count) + " coordinates.");
  return 0;
}

// The document and the id of the surface the arguments name; false once the problem is said.
bool open_pick(const PickArgs& a, zarv::Value& doc, std::string& surface) {
  if (!open_document(a.input, doc)) return false;
  if (const zarv::Value* s = zarv::document::find_surface_named(doc, a.surface)) {
    surface = (*s)["id"].as_string();
    return true;
  }
  std::cerr << "zarv-cli: The document has no surface with the id or name \u201c" << a.surface << "\u201d.\n";
  return false;
}

// Prints {"id":"p3"} for a hit and {"id":null} when hit_test returns an empty id.
int cmd_hit(const std::vector<std::string_view>& args) {
  PickArgs a;
  if (const int bad = parse_pick(args, "hit", 2, false, a)) return bad;
  zarv::Value doc;
  std::string surface;
  if (!open_pick(a, doc, surface)) return 1;
  // The zoom and the entered group are passed together as the hit options.
  const std::string id = zarv::select::hit_test(doc, surface, {a.numbers[0], a.numbers[1]}, {a.zoom, a.entered});
  std::cout << zarv::to_json(zarv::Value::object({{"id", id.empty() ? zarv::Value() : zarv::Value(id)}})) << "\n";
  return 0;
}

// Prints {"ids":[...]} in the order band_select returns them; with no matches the list is empty.
int cmd_band(const std::vector<std::string_view>& args) {
  PickArgs a;
  if (const int bad = parse_pick(args, "band", 4, true, a)) return bad;
  zarv::Value doc;
  std::string surface;
  if (!open_pick(a, doc, surface)) return 1;
  const auto& n = a.numbers;
  const auto ids = zarv::select::band_select(doc, surface, {n[0], n[1], n[2], n[3], true},
                                             a.contain ? zarv::select::BandMode::Contain : zarv::select::BandMode::Touch,
                                             a.entered);
  std::vector<zarv::Value> list(ids.begin(), ids.end());
  std::cout << zarv::to_json(zarv::Value::object({{"ids", zarv::Value::array(std::move(list))}})) << "\n";
  return 0;
}

// The project is named by the image's stem: "photos/cat.jpg" gives "cat". The project text is
// written directly, followed by a newline.
int cmd_import_image(const std::vector<std::string_view>& args) {
  std::string input, output;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size()) return usage_error("-o needs a file name.");
      output = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else {
      return usage_error("import-image takes one image.");
    }
  }
  if (input.empty() || output.empty()) return usage_error("import-image takes an image and -o OUT.zarv.");
  std::vector<uint8_t> bytes;
  if (!read_file(input, bytes)) {
    std::cerr << "zarv-cli: " << input << " could not be read.\n";
    return 1;
  }
  const std::string name = std::filesystem::path(input).stem().string();
  const auto made = zarv::io::import_image_project(bytes, name, now_ms());
  if (!made.ok) {
    std::cerr << "zarv-cli: " << made.error << "\n";
    return 1;
  }
  std::ofstream out(output, std::ios::binary);
  out << made.value << "\n";
  if (!out) {
    std::cerr << "zarv-cli: " << output << " could not be written.\n";
    return 1;
  }
  return 0;
}

// `--scale` must lie in (0, 64]: "0.5" and "64" pass, while "0", "65", "2x" and "nan" are usage
// errors. Without `--surface` the surface string stays empty and is passed to render_surface
// unchanged.
int cmd_render(const std::vector<std::string_view>& args) {
  std::string input, output, surface;
  double scale = 1;
  bool transparent = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "-o" || a == "--surface" || a == "--scale") {
      if (i + 1 >= args.size()) return usage_error(std::string(a) + (a == "-o" ? " needs a file name." : a == "--surface" ? " needs an id or a name." : " needs a number."));
      const std::string value(args[++i]);
      if (a == "-o") {
        output = value;
      } else if (a == "--surface") {
        surface = value;
      } else {
        char* end = nullptr;
        scale = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(scale > 0) || !std::isfinite(scale) || scale > 64)
          return usage_error("--scale needs a number above 0 and at most 64.");
      }
    } else if (a == "--transparent") {
      transparent = true;
    } else if (input.empty()) {
      input = a;
    } else {
      return usage_error("render takes one file.");
    }
  }
  if (input.empty() || output.empty()) return usage_error("render takes a project file and -o OUT.png.");
  zarv::Value doc;
  if (!open_document(input, doc)) return 1;
  // The image cache lives for this call only. The lambda captures it and `doc` by reference, which
  // holds because render_surface returns before both go out of scope.
  zarv::io::AssetImages images;
  zarv::render::PainterSetup setup;
  setup.images = [&](const std::string& id) { return images.get(doc, id); };
  const auto result = zarv::render::render_surface(doc, surface, scale, transparent, setup);
  if (!result.ok) {
    std::cerr << "zarv-cli: " << result.error << "\n";
    return 1;
  }
  return write_png(result.value, output);
}

}  // namespace

// argv[1] picks the command, and version, help and libraries accept the aliases shown. Anything
// unrecognised is a usage error with exit 2.
int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given.");
  const std::string_view command = argv[1];
  // The views point into argv, which lives as long as the program, so they stay valid in every
  // command function.
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "--version" || command == "version") {
    std::cout << "Zarv " << zarv::version() << "\n";
    return 0;
  }
  if (command == "--help" || command == "help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "libraries") {
    std::cout << zarv::library_versions() << "\n";
    return 0;
  }
  if (command == "shape") return cmd_shape(args);
  if (command == "draw") return cmd_draw(args);
  if (command == "render") return cmd_render(args);
  if (command == "import-image") return cmd_import_image(args);
  if (command == "normalize") return cmd_normalize(args);
  if (command == "validate") return cmd_validate(args);
  if (command == "migrate") return cmd_migrate(args);
  if (command == "info") return cmd_info(args);
  if (command == "apply") return cmd_apply(args);
  if (command == "op") return cmd_op(args);
  if (command == "hit") return cmd_hit(args);
  if (command == "band") return cmd_band(args);
  return usage_error("unknown command \"" + std::string(command) + "\".");
}
