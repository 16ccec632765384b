#pragma once
// Result<T> and the one-word propagation macro TRY.
#include "util/errors.h"
#include "util/expected.h"

namespace vtr {

// A value or the error that prevented it. A failure dropped unread is a fault, so
// the compiler refuses a discarded Result; a caller that has a reason to go on
// without the answer says so where it calls.
template <class T>
class [[nodiscard]] Result : public Expected<T, RecoveryError> {
public:
    using Expected<T, RecoveryError>::Expected;
};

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
