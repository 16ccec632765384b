#pragma once
// The closed enumerations of the records. Each variant's name is its JSON form and
// its text form in notes, reports and filters; the numbering is fixed (lists sort by
// RecoveryQuality in this order, later stages test DiscoverySource by number).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vtr {

enum class DiscoverySource : uint8_t {
    Mft = 0,
    MftCarved = 1,
    RecycleBin = 2,
    NtfsIndex = 3,
    NtfsUsn = 4,
    NtfsMftSlack = 5,
    NtfsLogFile = 6,
    RecentShortcut = 7,
    FatDirectory = 8,
    ExFatDirectory = 9,
    ExtDirectory = 10,
    Signature = 11,
    LiveCopy = 12,
    ShadowCopy = 13,
    AppArtifact = 14,
};

enum class RecoveryQuality : uint8_t { Excellent = 0, Partial = 1, OverwrittenRisk = 2, Unsupported = 3 };

enum class ContentKind : uint8_t {
    Image = 0,
    Video = 1,
    Audio = 2,
    Document = 3,
    Spreadsheet = 4,
    Presentation = 5,
    Archive = 6,
    Code = 7,
    Executable = 8,
};

enum class FileState : uint8_t { Deleted = 0, InUse = 1, Unknown = 2 };

enum class StorageMediaKind : uint8_t { Ssd = 0, Hdd = 1, Unknown = 2 };

inline constexpr std::array<std::string_view, 15> DISCOVERY_SOURCE_NAMES = {
    "Mft",          "MftCarved",      "RecycleBin",    "NtfsIndex", "NtfsUsn",
    "NtfsMftSlack", "NtfsLogFile",    "RecentShortcut", "FatDirectory", "ExFatDirectory",
    "ExtDirectory", "Signature",      "LiveCopy",      "ShadowCopy", "AppArtifact"};
inline constexpr std::array<std::string_view, 4> RECOVERY_QUALITY_NAMES = {"Excellent", "Partial", "OverwrittenRisk",
                                                                           "Unsupported"};
inline constexpr std::array<std::string_view, 9> CONTENT_KIND_NAMES = {
    "Image", "Video", "Audio", "Document", "Spreadsheet", "Presentation", "Archive", "Code", "Executable"};
inline constexpr std::array<std::string_view, 3> FILE_STATE_NAMES = {"Deleted", "InUse", "Unknown"};
inline constexpr std::array<std::string_view, 3> STORAGE_MEDIA_KIND_NAMES = {"Ssd", "Hdd", "Unknown"};

// The text form of a variant: its name.
constexpr std::string_view to_text(DiscoverySource v) { return DISCOVERY_SOURCE_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view to_text(RecoveryQuality v) { return RECOVERY_QUALITY_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view to_text(ContentKind v) { return CONTENT_KIND_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view to_text(FileState v) { return FILE_STATE_NAMES[static_cast<size_t>(v)]; }
constexpr std::string_view to_text(StorageMediaKind v) { return STORAGE_MEDIA_KIND_NAMES[static_cast<size_t>(v)]; }

// The display name of a content kind: its variant name.
constexpr std::string_view format_content_kind(ContentKind v) { return to_text(v); }

}  // namespace vtr
