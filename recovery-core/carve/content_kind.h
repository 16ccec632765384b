#pragma once
// What a content sample's own bytes show: magic numbers, the ZIP-based Office
// formats, archives, executables, source code and plain text. Pure functions over
// any bytes, the empty ones included.
#include <optional>

#include "records/enums.h"
#include "util/byte_view.h"

namespace vtr {

std::optional<ContentKind> detect_content_kind(ByteView sample);
// A ZIP sample: Document for word/, Spreadsheet for xl/, Presentation for ppt/
// (letters folded), else Archive; nothing for other bytes.
std::optional<ContentKind> detect_zip_content_kind(ByteView sample);
bool detect_archive_magic(ByteView sample);
bool detect_executable_magic(ByteView sample);
bool detect_code_text(ByteView sample);

}  // namespace vtr
