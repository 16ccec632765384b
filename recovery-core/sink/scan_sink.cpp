/*
 * Turns a running scan's events into entries of two shared maps, keyed by scan id. A progress
 * event first moves the sink's own step list, then a copy of that list is stored, at once or after
 * being held back. Interim reports are built in a buffer, swapped into the report map, and may
 * come back as the next buffer once no reader holds them. The mutexes guard only the maps, so
 * calls on one sink must not overlap.
 */
#include "sink/scan_sink.h"

#include <atomic>
#include <utility>

namespace vtr {

namespace {

// No total gives Running, a total of 0 Skipped, 40 of 100 Running and 100 of 100 Completed. The
// zero test must come before the comparison, where 0 of 0 would count as Completed.
StepStatus status_for_update(const ScanProgressUpdate& update) {
    if (!update.step_total) return StepStatus::Running;
    if (*update.step_total == 0) return StepStatus::Skipped;
    return update.step_scanned < *update.step_total ? StepStatus::Running : StepStatus::Completed;
}

// Relies on the order of the ScanStepKey values being the order of the steps. With an event for
// the third step, a second step Running at 60 of 100 becomes Completed at 100 of 100, an earlier
// Skipped one stays Skipped, and a Running fourth one returns to Pending.
void move_other_steps(std::vector<ScanStep>& steps, ScanStepKey key) {
    for (ScanStep& step : steps) {
        bool open = step.status == StepStatus::Pending || step.status == StepStatus::Running;
        if (step.key < key && open) {
            step.status = StepStatus::Completed;
            if (step.total && *step.total > step.scanned) step.scanned = *step.total;
        } else if (step.key > key && step.status == StepStatus::Running) {
            step.status = StepStatus::Pending;
        }
    }
}

// If the list has no step with the event's key, the other steps still move and the event's own
// step values are dropped.
void move_steps(ScanSink& sink, const ScanProgressUpdate& update) {
    move_other_steps(sink.steps, update.step);
    for (ScanStep& step : sink.steps) {
        if (step.key != update.step) continue;
        step.status = status_for_update(update);
        step.scanned = update.step_scanned;
        step.total = update.step_total;
        step.discovered_files = update.discovered_files;
        step.message = update.message;
        break;
    }
}

ScanProgress snapshot_of(const ScanSink& sink, const ScanProgressUpdate& update) {
    ScanProgress snapshot;
    snapshot.scan_id = sink.scan_id;
    snapshot.stage = update.stage;
    snapshot.scanned_records = update.scanned_records;
    snapshot.total_records = update.total_records;
    snapshot.discovered_files = update.discovered_files;
    snapshot.message = update.message;
    snapshot.steps = sink.steps;
    return snapshot;
}

// Stores a snapshot of the steps as they are now, which supersedes any snapshot held
// back.
void store_progress(ScanSink& sink, ScanProgress snapshot, std::chrono::steady_clock::time_point now) {
    // Done even without a progress map. An update living in held_progress is destroyed here, so
    // callers must build their snapshot from it first.
    sink.held_progress.reset();
    if (!sink.progress) return;
    sink.progress_stored_at = now;
    // The key is copied before the lock, and the old snapshot is swapped out to be freed after it,
    // which keeps string and list work out of the time readers wait.
    std::string key = sink.scan_id;
    ScanProgress replaced;
    {
        std::lock_guard<std::mutex> lock(sink.progress->mutex);
        ScanProgress& slot = sink.progress->entries[std::move(key)];
        replaced = std::exchange(slot, std::move(snapshot));
    }
}

using TimingClock = PublicationTimings::Clock;

// Without timings the clock is not read; the zero time is then never used, because the callers
// test sink.timings again before noting anything.
TimingClock::time_point timing_start(const ScanSink& sink) {
    return sink.timings ? TimingClock::now() : TimingClock::time_point{};
}

}  // namespace

ScanProgress apply_step_update(ScanSink& sink, const ScanProgressUpdate& update) {
    move_steps(sink, update);
    return snapshot_of(sink, update);
}

// A segment belongs to one unbroken run of a step: lines for steps A, A, B, A give three segments,
// not two.
void PublicationTimings::note_progress(ScanStepKey step, Clock::time_point from, Clock::time_point to) {
    if (segments.empty() || segments.back().step != step) segments.push_back(Segment{step, from});
    segments.back().progress += to - from;
    ++segments.back().progress_count;
    end = to;
}

// Charged to the segment open now, since an interim report carries no step of its own. One that
// comes before any progress line opens a VolumeInfo segment.
void PublicationTimings::note_interim(Clock::time_point from, Clock::time_point to) {
    if (segments.empty()) segments.push_back(Segment{ScanStepKey::VolumeInfo, from});
    segments.back().interim += to - from;
    ++segments.back().interim_count;
    end = to;
}

// Stores its line however recent the last one was, and restarts the interval that
// report_scan_progress measures.
void publish_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                           std::optional<uint64_t> total_records, uint64_t step_scanned, uint64_t step_total,
                           uint64_t discovered_files, std::string message) {
    const auto started = timing_start(sink);
    ScanProgressUpdate update{step,         stage,      scanned_records,  total_records,
                              step_scanned, step_total, discovered_files, std::move(message)};
    store_progress(sink, apply_step_update(sink, update), sink.clock());
    if (sink.timings) sink.timings->note_progress(step, started, TimingClock::now());
}

void report_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                          uint64_t total_records, uint64_t step_scanned, uint64_t step_total,
                          uint64_t discovered_files, std::string message) {
    const auto started = timing_start(sink);
    ScanProgressUpdate update{step,         stage,      scanned_records,  total_records,
                              step_scanned, step_total, discovered_files, std::move(message)};
    move_steps(sink, update);
    // The steps are exact either way; only the copy into the map waits, and never
    // for a line that completes its step.
    const auto now = sink.clock();
    // With the interval of 4 ms and a line stored at 10 ms, a line at 12 ms is recent and one at
    // 14 ms is not. Before the first stored line nothing counts as recent.
    const bool recent = sink.progress_stored_at && now - *sink.progress_stored_at < sink.progress_interval;
    if (step_scanned < step_total && recent) {
        // A newer held line overwrites the older one; no step data is lost, as the steps have
        // already moved.
        sink.held_progress = std::move(update);
    } else {
        store_progress(sink, snapshot_of(sink, update), now);
    }
    if (sink.timings) sink.timings->note_progress(step, started, TimingClock::now());
}

void flush_scan_progress(ScanSink& sink) {
    if (!sink.held_progress) return;
    // Must be built before store_progress, which clears the held line. It combines that line's
    // totals and message with the steps as they are now.
    ScanProgress snapshot = snapshot_of(sink, *sink.held_progress);
    store_progress(sink, std::move(snapshot), sink.clock());
}

// Leaves own_stored alone, so a report stored this way is not taken for one of the sink's own
// buffers and is neither recycled nor completed in place.
void store_scan_report(ScanSink& sink, std::shared_ptr<const ScanReport> report) {
    if (!sink.reports) return;
    std::string key = sink.scan_id;
    std::shared_ptr<const ScanReport> replaced;
    {
        std::lock_guard<std::mutex> lock(sink.reports->mutex);
        replaced = std::exchange(sink.reports->entries[std::move(key)], std::move(report));
    }
    ++sink.reports_stored;
    // The replaced report (possibly a million candidates) is released here, outside the lock.
}

namespace {

// Compares ownership instead of addresses, which works even after the weak side has expired: a new
// report at a freed one's address does not match. Two empty pointers do match, so callers need a
// real report on the right-hand side.
bool same_report(const std::weak_ptr<const ScanReport>& a, const std::shared_ptr<const ScanReport>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<ScanReport> take_report_buffer(ScanSink& sink) {
    // Moving the spare out leaves the sink without one, so a buffer is never handed out twice.
    if (sink.buffers.spare) return std::move(sink.buffers.spare);
    return std::make_shared<ScanReport>();
}

void store_interim_report(ScanSink& sink, std::shared_ptr<ScanReport> report) {
    if (!sink.reports) return;
    std::shared_ptr<const ScanReport> stored = std::move(report);
    // Taken before the pointer moves into the map. A weak reference does not add to use_count, so
    // it cannot hide that the map was the last holder.
    std::weak_ptr<const ScanReport> own = stored;
    std::string key = sink.scan_id;
    std::shared_ptr<const ScanReport> replaced;
    {
        std::lock_guard<std::mutex> lock(sink.reports->mutex);
        replaced = std::exchange(sink.reports->entries[std::move(key)], std::move(stored));
    }
    ++sink.reports_stored;
    // Only a report this sink built (never a const one stored by someone else) is
    // reused, and only when the map's reference was the last other one: nothing can
    // reach it any more once it left the map. The fence orders the readers' last
    // reads, released with their references, before the writes of the next reuse.
    const bool reusable = replaced && same_report(sink.buffers.own_stored, replaced) && replaced.use_count() == 1;
    // Updated only after the check above, which needs the previous report's identity.
    sink.buffers.own_stored = std::move(own);
    if (!reusable) return;  // a reader still holding it frees it, on its own thread
    std::atomic_thread_fence(std::memory_order_acquire);
    sink.buffers.spare = std::const_pointer_cast<ScanReport>(std::move(replaced));
}

// The expected count is the map's reference plus the caller's own: 1 by default, 2 when the caller
// keeps one copy. Any further reference means a reader may be using the report, so it is refused.
std::shared_ptr<const ScanReport> complete_stored_report(ScanSink& sink,
                                                         const std::function<void(ScanReport&)>& complete,
                                                         long caller_holds) {
    if (!sink.reports) return nullptr;
    // Held while the callback runs, so the callback must not lock this map again or it would
    // deadlock.
    std::lock_guard<std::mutex> lock(sink.reports->mutex);
    auto it = sink.reports->entries.find(sink.scan_id);
    if (it == sink.reports->entries.end() || !same_report(sink.buffers.own_stored, it->second) ||
        it->second.use_count() != 1 + caller_holds)
        return nullptr;
    // As for a reused buffer: the readers' last reads come before these writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    complete(*std::const_pointer_cast<ScanReport>(it->second));
    // Forgetting the report keeps store_interim_report from recycling it later and makes a second
    // completion return null.
    sink.buffers.own_stored.reset();
    return it->second;
}

}  // namespace vtr
