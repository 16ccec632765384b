#pragma once
// Progress of a running scan, as get_scan_progress answers it: the overall stage and
// counts, the latest message and one line per step. Only ever written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr {

// The steps of a scan; a lower number comes earlier.
enum class ScanStepKey : uint8_t { VolumeInfo = 0, Metadata = 1, ResidualMft = 2, Signature = 3 };

// A status below Completed means the step is still Pending or Running.
enum class StepStatus : uint8_t { Pending = 0, Running = 1, Completed = 2, Skipped = 3, Cancelled = 4, Failed = 5 };

enum class ScanStage : uint8_t {
    Idle = 0,
    ReadingBootSector = 1,
    ReadingMft = 2,
    ParsingRecords = 3,
    SignatureScan = 4,
    Completed = 5,
    Cancelled = 6,
    Failed = 7,
};

inline constexpr std::array<std::string_view, 4> SCAN_STEP_KEY_NAMES = {"VolumeInfo", "Metadata", "ResidualMft",
                                                                       "Signature"};
inline constexpr std::array<std::string_view, 6> STEP_STATUS_NAMES = {"Pending",  "Running",   "Completed",
                                                                     "Skipped", "Cancelled", "Failed"};
inline constexpr std::array<std::string_view, 8> SCAN_STAGE_NAMES = {
    "Idle", "ReadingBootSector", "ReadingMft", "ParsingRecords", "SignatureScan", "Completed", "Cancelled", "Failed"};

// The display label each step gets when a scan's step list is made.
inline constexpr std::array<std::string_view, 4> SCAN_STEP_LABELS = {
    "Reading volume information", "Scanning metadata", "Scanning residual MFT", "Scanning file signatures"};

constexpr std::string_view to_text(ScanStepKey v) { return SCAN_STEP_KEY_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view to_text(StepStatus v) { return STEP_STATUS_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view to_text(ScanStage v) { return SCAN_STAGE_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view scan_step_label(ScanStepKey v) { return SCAN_STEP_LABELS[static_cast<size_t>(v)]; }

struct ScanStep {
    ScanStepKey key = ScanStepKey::VolumeInfo;
    std::string label;
    StepStatus status = StepStatus::Pending;
    uint64_t scanned = 0;               // the step's own units (records, bytes or entries)
    std::optional<uint64_t> total;      // null while unknown
    uint64_t discovered_files = 0;
    std::optional<std::string> message;

    bool operator==(const ScanStep&) const = default;
};

struct ScanProgress {
    std::string scan_id;                      // the id start_scan returned
    ScanStage stage = ScanStage::Idle;
    uint64_t scanned_records = 0;             // work units of the whole scan
    std::optional<uint64_t> total_records;
    uint64_t discovered_files = 0;
    std::optional<std::string> message;
    std::vector<ScanStep> steps;              // in step order

    bool operator==(const ScanProgress&) const = default;
};

}  // namespace vtr
