#include "refine/reallocation.h"

namespace vtr {

// Pass-through until the reallocation check is built.
void flag_reallocated_results(std::span<RecoverableFile>, const AllocationBitmap*) {}

}  // namespace vtr
