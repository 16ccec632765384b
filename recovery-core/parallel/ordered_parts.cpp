#include "parallel/ordered_parts.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel/tasks.h"

namespace vtr {
namespace {

// Part p is made into slot p % window, which part p - window has given back by then.
// A slot has a cache line of its own: a text's length changes with every append, and
// threads appending to neighbouring slots would otherwise keep taking the line from
// each other.
struct alignas(64) Slot {
    enum class State { Free, Making, Made, Abandoned };
    State state = State::Free;
    size_t part = 0;
    std::string text;
};

class Run {
public:
    Run(const OrderedParts& plan, const std::function<void(size_t, std::string&)>& make,
        const std::function<bool(size_t, std::string&)>& consume)
        : plan_(plan), make_(make), consume_(consume), slots_(plan.window) {}

    // A thread other than the caller's: makes the next part while the window allows,
    // until every part is taken or the run stops. Run in place of a refused thread (on
    // the caller's own thread, before the consumer starts), it leaves everything to the
    // consumer, which makes whatever no thread took.
    void worker(std::thread::id caller) {
        if (std::this_thread::get_id() == caller) return;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || next_ >= plan_.parts || next_ < consumed_ + plan_.window; });
            if (stop_ || next_ >= plan_.parts) return;
            Slot& slot = take_next();
            lock.unlock();
            const bool made = make_into(slot);
            lock.lock();
            slot.state = made ? Slot::State::Made : Slot::State::Abandoned;
            changed_.notify_all();
            if (!made) return;  // a thread that failed once takes no more parts
        }
    }

    // The calling thread: consumes part after part, making parts itself while the
    // next one to consume is not ready.
    void consumer() {
        Stopper stopper(*this);
        for (size_t part = 0; part < plan_.parts; ++part) {
            Slot& slot = slots_[part % plan_.window];
            std::unique_lock lock(mutex_);
            for (;;) {
                if (next_ <= part || (slot.part == part && slot.state == Slot::State::Abandoned)) {
                    // Nobody has taken it yet, or its thread failed: the consumer's own.
                    if (next_ <= part) take_next();
                    slot.state = Slot::State::Making;
                    lock.unlock();
                    make_here(slot);
                    lock.lock();
                    slot.state = Slot::State::Made;
                    break;
                }
                if (slot.part == part && slot.state == Slot::State::Made) break;
                if (next_ < plan_.parts && next_ < consumed_ + plan_.window) {
                    // Ahead of the part awaited: made here rather than waited for.
                    Slot& ahead = take_next();
                    lock.unlock();
                    make_here(ahead);
                    lock.lock();
                    ahead.state = Slot::State::Made;
                    changed_.notify_all();
                    continue;
                }
                changed_.wait(lock);
            }
            lock.unlock();
            const bool go_on = consume_(part, slot.text);
            lock.lock();
            slot.text.clear();
            slot.state = Slot::State::Free;
            ++consumed_;
            changed_.notify_all();
            if (!go_on) return;
        }
    }

private:
    // However the consumer ends, no worker waits on it any longer.
    struct Stopper {
        Run& run;
        explicit Stopper(Run& r) : run(r) {}
        Stopper(const Stopper&) = delete;
        Stopper& operator=(const Stopper&) = delete;
        ~Stopper() {
            std::lock_guard lock(run.mutex_);
            run.stop_ = true;
            run.changed_.notify_all();
        }
    };

    // Under the lock: the next part, marked as being made, in its slot.
    Slot& take_next() {
        const size_t part = next_++;
        Slot& slot = slots_[part % plan_.window];
        slot.part = part;
        slot.state = Slot::State::Making;
        return slot;
    }

    // On a worker: false when making the part threw (it is then made again here).
    bool make_into(Slot& slot) {
        try {
            make_here(slot);
            return true;
        } catch (...) {
            return false;
        }
    }

    void make_here(Slot& slot) {
        slot.text.clear();
        make_(slot.part, slot.text);
    }

    const OrderedParts plan_;
    const std::function<void(size_t, std::string&)>& make_;
    const std::function<bool(size_t, std::string&)>& consume_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;      // the first part no thread has taken
    size_t consumed_ = 0;  // parts consumed so far
    bool stop_ = false;
};

}  // namespace

void run_ordered_parts(OrderedParts plan, const std::function<void(size_t part, std::string& text)>& make,
                       const std::function<bool(size_t part, std::string& text)>& consume) {
    plan.window = std::max<size_t>(plan.window, 1);
    const size_t helpers = std::min(plan.threads, plan.parts) > 1 ? std::min(plan.threads, plan.parts) - 1 : 0;
    if (helpers == 0) {
        std::string text;
        for (size_t part = 0; part < plan.parts; ++part) {
            text.clear();
            make(part, text);
            if (!consume(part, text)) return;
        }
        return;
    }
    Run run(plan, make, consume);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<Task> tasks;
    tasks.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) tasks.emplace_back([&run, caller] { run.worker(caller); });
    // A task's failure needs no report: whatever it left undone the consumer makes.
    static_cast<void>(run_tasks(std::move(tasks), [&run] { run.consumer(); }));
}

}  // namespace vtr
