#pragma once
// A session file's text written to its file: byte for byte what serialize_session_text
// makes (the compact form with the result count ahead of the candidates), but its
// candidates formatted in parts on several threads and written in order as they
// come, a few parts in memory at a time.
// The device's write-back is started as the file grows, so the flush that ends a save
// finds little left to write.
#include <cstddef>

#include "records/scan_report.h"
#include "util/result.h"

namespace vtr::app {

struct SessionTextSplit {
    size_t threads = 1;     // threads formatting candidates, the writing thread among them
    size_t part_items = 1;  // candidates per part
};

// The split of a save: the engine's walk threads (walk_split(), which tests install),
// parts of a few hundred candidates.
SessionTextSplit session_text_split();

// Writes the whole text to `fd`; the first write failure is the error (as
// write_session_text_to reports it), and nothing is written after it.
Result<void> write_session_text(const ScanReport& report, int fd, SessionTextSplit split = session_text_split());

}  // namespace vtr::app
