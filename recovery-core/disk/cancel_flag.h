#pragma once
// The stop flag of one scan: a shared atomic boolean. The stop command raises it,
// and every long loop of the scan (and its worker threads) polls it between units
// of work. Once raised it is never lowered.
#include <atomic>
#include <memory>

namespace vtr {

class CancelFlag {
public:
    // A flag that nobody can raise except through copies of itself.
    CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}

    void request() const { state_->exchange(true, std::memory_order_seq_cst); }
    bool is_set() const { return state_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

CancelFlag new_cancel_flag();
void request_cancel(const CancelFlag& flag);
bool is_cancelled(const CancelFlag& flag);

}  // namespace vtr
