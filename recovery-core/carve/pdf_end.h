#pragma once
// Where a carved PDF ends: its header states no length, so the end is the last
// %%EOF of the chain that incremental updates and linearized parts leave behind.
#include "carve/length_rules.h"

namespace vtr {

// Sizes a PDF start (or refuses it, when its first sector is no document body),
// bounded by min(reader limit, 64 MiB). `marks_cursor` is shared by the hits of one
// carving call: the next %%EOF or %PDF- header.
CarvedLength pdf_length(HitReader& reader, SearchCursor& marks_cursor);

}  // namespace vtr
