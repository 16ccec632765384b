/*
 * Plain-function forms of CancelFlag's methods; copies of a flag share one state.
 */
#include "disk/cancel_flag.h"

namespace vtr {

CancelFlag new_cancel_flag() { return CancelFlag(); }

void request_cancel(const CancelFlag& flag) { flag.request(); }

bool is_cancelled(const CancelFlag& flag) { return flag.is_set(); }

}  // namespace vtr
