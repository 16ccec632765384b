#pragma once
// Result<T> and the one-word propagation macro TRY.
#include "records/errors.h"
#include "util/expected.h"

namespace vtr {

template <class T>
using Result = Expected<T, RecoveryError>;

// Wraps an error so it converts into any Result<T>.
inline Unexpected<RecoveryError> fail(RecoveryError error) { return Unexpected<RecoveryError>(std::move(error)); }

}  // namespace vtr

// TRY(expr): evaluates a Result; returns its error from the enclosing function, or
// yields its value. Works for Result<void> too (then it yields nothing).
#define TRY(...)                                                                  \
    __extension__({                                                               \
        auto&& vtr_try_result_ = (__VA_ARGS__);                                   \
        if (!vtr_try_result_.has_value())                                         \
            return ::vtr::Unexpected(std::move(vtr_try_result_).error());         \
        *std::move(vtr_try_result_);                                              \
    })
