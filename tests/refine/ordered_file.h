#pragma once
// A candidate as the ordering tests build them: an id, a path (its name is the last
// component), a quality and the rest of the key.
#include <cstdint>
#include <optional>
#include <string>

#include "records/candidate.h"

namespace vtr {

inline RecoverableFile file(std::string id, std::string path, RecoveryQuality quality, uint64_t size = 10,
                            std::optional<int64_t> modified = 1000) {
    RecoverableFile f;
    f.id = std::move(id);
    f.path = std::move(path);
    f.name = f.path.substr(f.path.rfind('\\') + 1);
    f.quality = quality;
    f.size = size;
    f.modified_ms = modified;
    return f;
}

}  // namespace vtr
