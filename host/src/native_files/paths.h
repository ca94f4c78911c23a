// Paths as the file service sees them: absolute, canonical (every link resolved), valid
// UTF-8, compared exactly as bytes. The file systems here are case-sensitive, so a grant for
// /x/Art says nothing about /x/art.
#pragma once
#include <string>
#include <string_view>

namespace zarv::native_files {

// Non-empty, not "." or "..", and free of NUL, "/", "\" and ":" (the last two keep names
// portable to the other desktop platforms).
bool valid_file_name(std::string_view name);

// The canonical form of an incoming path, or a FileError:
// - empty or with NUL: TypeError "Not a file path";
// - relative, or with a "." or ".." component: NotAllowedError;
// - a missing tail is kept as typed below the deepest ancestor that exists, each missing name
//   a valid file name (else TypeError "Not a valid file name");
// - an entry that exists but does not resolve (a dangling or looping link, a folder that
//   cannot be searched) and a result that is not UTF-8: NotAllowedError.
std::string normalise(std::string_view path);

// Only the two syntax steps of normalise: no file-system access.
void check_path_syntax(std::string_view path);

// True for "/" followed by non-empty names without "." or "..", no doubled or trailing "/",
// no NUL, valid UTF-8: the form normalise() answers. Used to drop damaged grant entries.
bool is_normal_absolute(std::string_view path);

// `path` lies strictly inside `folder` (both in normal form).
bool lies_inside(std::string_view folder, std::string_view path);

// The last name ("" for "/") and the folder holding it ("/" for a top-level name).
std::string_view last_name(std::string_view path);
std::string parent_of(std::string_view path);
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace zarv::native_files
