#pragma once
// The book record of a document whose canvases are its chapters.
#include "base/value.h"

namespace zarv::document {

// The record rebuilt field by field as loading keeps it, or null when it has no id: each
// chapter's options keep only fields of the right kind and range (numbering start whole and
// at least 1, known modes, start sides, kinds and generated matter); `setup` kept as a record.
Value book_record(const Value& book);

}  // namespace zarv::document
