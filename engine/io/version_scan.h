#pragma once
// The format version a project file is written with: the lowest version whose features
// the document uses, found by scanning its serialised text (not by walking the record), so
// an older reader opens every file it can draw.
#include <string_view>

namespace zarv::io {

inline constexpr int kOldestWrittenVersion = 5;
inline constexpr int kNewestVersion = 12;

// `document_text` is the compact JSON of a document record.
int written_version(std::string_view document_text);

}  // namespace zarv::io
