#pragma once
#include <vector>

#include "records/candidate.h"

namespace vtr {

// Gives every repeated id a suffix ("-2", "-3", ...) so commands can select each
// candidate by id; the first keeps its id, and no suffix makes an id another
// candidate already has.
void make_ids_unique(std::vector<RecoverableFile>& files);

}  // namespace vtr
