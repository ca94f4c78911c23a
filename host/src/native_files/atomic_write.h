// Replacing a file so that a reader sees either the old contents or the new, never a mix:
// the bytes go to a swap file beside the target, reach the disk, and the swap file is renamed
// over the target.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zarv::native_files {

// `path` is in normal form (see paths.h). The new file keeps the permission bits of the one it
// replaces, or gets `forced_mode` when given; a new target gets the usual bits for new files.
// Throws FileError; on failure the target is untouched and no swap file remains.
void atomic_write(const std::string& path, std::string_view bytes, std::optional<mode_t> forced_mode = std::nullopt);

// The swap file's name for a target name, kept within the 255-byte name limit.
std::string swap_name(std::string_view target_name, std::string_view id);

// A random version-4 identifier, hyphenated, lower case.
std::string random_uuid();

}  // namespace zarv::native_files
