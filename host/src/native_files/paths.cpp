/*
 * Checks incoming paths and puts them in canonical form. normalise first checks the syntax and
 * rebuilds the path from its non-empty names. It then asks realpath for the longest existing
 * prefix, peeling missing trailing names one at a time, and appends those names unchanged to the
 * resolved ancestor. The other helpers do plain string work on paths already in this form.
 */
#include "native_files/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bridge/text.h"
#include "native_files/errors.h"

namespace zarv::native_files {
namespace {

// The names of an absolute path, empty names (doubled or trailing "/") skipped.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  // Starts after the leading slash, so "/a//b/" gives ["a", "b"] and "/" gives none.
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace

bool valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

void check_path_syntax(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) fail_not_a_path();
  if (!bridge::valid_utf8(path)) fail_not_a_path();
  // A relative path is refused as not allowed rather than as malformed.
  if (path.front() != '/') fail_not_allowed();
  for (const auto name : names_of(path)) {
    if (name == "." || name == "..") fail_not_allowed();
  }
}

std::string normalise(std::string_view path) {
  check_path_syntax(path);
  std::string current;
  for (const auto name : names_of(path)) current.append("/").append(name);
  // A path made only of slashes, such as "//", collapses to the root.
  if (current.empty()) current = "/";

  std::vector<std::string> missing;  // innermost first
  std::string resolved;
  for (;;) {
    // realpath with a null buffer allocates its answer; the unique_ptr frees it with free.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(current.c_str(), nullptr), &std::free);
    if (real) {
      resolved = real.get();
      break;
    }
    const int error = errno;
    // Only a missing entry, or a file used as a folder, lets the walk move up one level; any other
    // failure ends it.
    if (error == ENOENT || error == ENOTDIR) {
      struct stat st;
      // realpath found nothing, yet the entry is there: a link to nowhere. Following it later
      // could create a file wherever it points.
      if (lstat(current.c_str(), &st) == 0) fail_not_allowed();
      // A missing root leaves nothing further up to try.
      if (current == "/") fail_not_found();
      const std::string_view name = last_name(current);
      if (!valid_file_name(name)) fail_bad_name();
      missing.emplace_back(name);
      // For "/home/u/new/a.txt" where only /home/u exists, the loop records "a.txt", then "new",
      // then retries with "/home/u".
      current = parent_of(current);
      continue;
    }
    // A folder that cannot be searched, or a loop of links, is reported as not allowed rather than
    // under the system's own error name.
    if (error == EACCES || error == ELOOP) fail_not_allowed();
    fail_errno(error);
  }
  if (!bridge::valid_utf8(resolved)) fail_not_allowed();
  // Appending in reverse restores the typed order: /home/u, then new, then a.txt.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved = join_path(resolved, *it);
  return resolved;
}

bool is_normal_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos || !bridge::valid_utf8(path)) return false;
  if (path == "/") return true;
  if (path.back() == '/' || path.find("//") != std::string_view::npos) return false;
  for (const auto name : names_of(path)) {
    if (name == "." || name == "..") return false;
  }
  return true;
}

bool lies_inside(std::string_view folder, std::string_view path) {
  // The prefix must end at a name boundary, so /x/Art contains /x/Art/a but not /x/Arts. The root
  // ends in '/', so it contains every other absolute path.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder.back() == '/' || path[folder.size()] == '/';
}

std::string_view last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  // Both a top-level name such as "/a" and a text with no slash answer "/".
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A folder of "/" does not get a second slash: "/" and "a" join to "/a".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace zarv::native_files
