/*
 * Describes records to generic code at compile time, with no code per record for reading or
 * writing. Each Schema specialization holds the record's name and a tuple of Field entries, and
 * each entry ties a JSON name to a pointer to member, so a walker can reach the value in any
 * instance of the record. EnumNames does the same for enumerations, giving their texts as a span.
 * Because a record can also be given as an array, where position replaces the key, moving or
 * inserting an entry changes what existing text means.
 */
#pragma once
// The field table of every record: its JSON name, the member it maps to and what
// reading does when the field is not given. Field order is JSON order. The record
// codec (records/json_codec.h) is the only code that walks these tables.
#include <span>
#include <string_view>
#include <tuple>

#include "records/candidate.h"
#include "records/enums.h"
#include "records/filters.h"
#include "records/ntfs_summary.h"
#include "records/progress.h"
#include "records/replies.h"
#include "records/scan_report.h"
#include "records/volume.h"

namespace vtr::json {

// Says how strict reading is, separately for the two forms a record can take. An object finds its
// values by key, so a missing key can be noticed and filled in; an array has nothing but
// positions, so an Optional field still needs a null there to keep the later values in place.
enum class Presence : uint8_t {
    Required,     // object: missing-field error; array: must be given
    Optional,     // object: absent when missing; array: must be given (null for absent)
    Defaulted,    // object and array: the record's default when missing
};

// Both the record and the member type are template parameters, so each entry keeps the exact type
// of its member. That is why the tables are tuples and not arrays. The name is a view and must
// refer to text that outlives the table, as the string literals below do.
template <class Record, class Member>
struct Field {
    std::string_view name;
    Member Record::*member;
    Presence presence;
};

// Lets the compiler deduce both types from the pointer to member, so a table line states just the
// name, the member and, where it is not Required, the presence.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member,
                                      Presence presence = Presence::Required) {
    return {name, member, presence};
}

// Short forms that keep the table lines below readable.
constexpr Presence OPTIONAL = Presence::Optional;
constexpr Presence DEFAULTED = Presence::Defaulted;

// Variant names of each enumeration, in numbering order.
template <class E>
struct EnumNames;
// Each span views a name array declared with its enumeration, so a new enumerator needs its name
// added there, at the matching position. The primary template is declared but not defined: using
// an enumeration that has no line here is a compile error, not a wrong name at run time.
template <> struct EnumNames<DiscoverySource> { static constexpr std::span<const std::string_view> names{DISCOVERY_SOURCE_NAMES}; };
template <> struct EnumNames<RecoveryQuality> { static constexpr std::span<const std::string_view> names{RECOVERY_QUALITY_NAMES}; };
template <> struct EnumNames<ContentKind> { static constexpr std::span<const std::string_view> names{CONTENT_KIND_NAMES}; };
template <> struct EnumNames<FileState> { static constexpr std::span<const std::string_view> names{FILE_STATE_NAMES}; };
template <> struct EnumNames<StorageMediaKind> { static constexpr std::span<const std::string_view> names{STORAGE_MEDIA_KIND_NAMES}; };
template <> struct EnumNames<ScanStepKey> { static constexpr std::span<const std::string_view> names{SCAN_STEP_KEY_NAMES}; };
template <> struct EnumNames<StepStatus> { static constexpr std::span<const std::string_view> names{STEP_STATUS_NAMES}; };
template <> struct EnumNames<ScanStage> { static constexpr std::span<const std::string_view> names{SCAN_STAGE_NAMES}; };

// Declared without a body, so asking for the table of a record that has none stops the build. A
// specialization supplies name and fields, both usable in constant expressions.
template <class Record>
struct Schema;

// Where a run has no lcn or byte_offset, the object form may leave the keys out, as in
// {"vcn":0,"clusters":4,"byte_len":16384}. The array form has to hold their places:
// [0,null,4,null,16384].
template <> struct Schema<DataRun> {
    static constexpr std::string_view name = "DataRun";
    static constexpr auto fields = std::make_tuple(
        field("vcn", &DataRun::vcn), field("lcn", &DataRun::lcn, OPTIONAL), field("clusters", &DataRun::clusters),
        field("byte_offset", &DataRun::byte_offset, OPTIONAL), field("byte_len", &DataRun::byte_len));
};

// All six fields are required, so a summary that lacks one of them is an error and not a partly
// filled record.
template <> struct Schema<NtfsBootSummary> {
    static constexpr std::string_view name = "NtfsBootSummary";
    static constexpr auto fields = std::make_tuple(
        field("bytes_per_sector", &NtfsBootSummary::bytes_per_sector),
        field("sectors_per_cluster", &NtfsBootSummary::sectors_per_cluster),
        field("bytes_per_cluster", &NtfsBootSummary::bytes_per_cluster),
        field("total_sectors", &NtfsBootSummary::total_sectors), field("mft_lcn", &NtfsBootSummary::mft_lcn),
        field("file_record_size", &NtfsBootSummary::file_record_size));
};

// data_runs and notes are required: a file without runs must still give an empty list, since a
// missing key is an error. The fields that depend on how the file was found or stored, such as
// record_number, resident_data and raw_offset, are optional and can be told apart from a zero or
// an empty value.
template <> struct Schema<RecoverableFile> {
    using R = RecoverableFile;
    static constexpr std::string_view name = "RecoverableFile";
    // In the array form compression_unit alone may be left out (it then reads absent).
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("name", &R::name), field("path", &R::path),
        field("extension", &R::extension, OPTIONAL), field("content_kind", &R::content_kind, OPTIONAL),
        field("size", &R::size), field("state", &R::state), field("quality", &R::quality),
        field("source", &R::source), field("record_number", &R::record_number, OPTIONAL),
        field("parent_record", &R::parent_record, OPTIONAL), field("created_ms", &R::created_ms, OPTIONAL),
        field("modified_ms", &R::modified_ms, OPTIONAL), field("accessed_ms", &R::accessed_ms, OPTIONAL),
        field("data_runs", &R::data_runs), field("resident_data", &R::resident_data, OPTIONAL),
        field("raw_offset", &R::raw_offset, OPTIONAL), field("raw_length", &R::raw_length, OPTIONAL),
        field("compression_unit", &R::compression_unit, DEFAULTED), field("notes", &R::notes));
};

// The two defaulted fields stand last, so an array that stops after reason, with ten values, still
// reads, as does an object without those keys. A field added later keeps such text readable if it
// also goes at the end and is defaulted.
template <> struct Schema<VolumeInfo> {
    using R = VolumeInfo;
    static constexpr std::string_view name = "VolumeInfo";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("label", &R::label, OPTIONAL), field("mount_point", &R::mount_point),
        field("fs_type", &R::fs_type), field("total_bytes", &R::total_bytes, OPTIONAL),
        field("available_bytes", &R::available_bytes, OPTIONAL), field("media_kind", &R::media_kind),
        field("is_system", &R::is_system), field("is_read_only_scan_supported", &R::is_read_only_scan_supported),
        field("reason", &R::reason, OPTIONAL), field("read_offset", &R::read_offset, DEFAULTED),
        field("trim_enabled", &R::trim_enabled, DEFAULTED));
};

// An unknown size is given as absent, which keeps it distinct from a size of zero; the other three
// fields must be present.
template <> struct Schema<PhysicalDiskInfo> {
    using R = PhysicalDiskInfo;
    static constexpr std::string_view name = "PhysicalDiskInfo";
    static constexpr auto fields = std::make_tuple(field("id", &R::id), field("index", &R::index),
                                                   field("size_bytes", &R::size_bytes, OPTIONAL),
                                                   field("media_kind", &R::media_kind));
};

// An absent limit is a different thing from a limit of 0, which is why the three max_ fields are
// optional. full_usn_scan comes last and is defaulted, so arrays of the first six values and
// objects without the key still read.
template <> struct Schema<ScanOptions> {
    using R = ScanOptions;
    static constexpr std::string_view name = "ScanOptions";
    static constexpr auto fields = std::make_tuple(
        field("metadata_scan", &R::metadata_scan), field("raw_mft_scan", &R::raw_mft_scan),
        field("signature_scan", &R::signature_scan), field("max_mft_records", &R::max_mft_records, OPTIONAL),
        field("max_raw_mft_bytes", &R::max_raw_mft_bytes, OPTIONAL),
        field("max_signature_bytes", &R::max_signature_bytes, OPTIONAL),
        field("full_usn_scan", &R::full_usn_scan, DEFAULTED));
};

// Since table order is output order, the volume, options and boot sector come out ahead of the
// long result list, and the warnings come after it. completed_ms may be absent, so a report
// without an end time can still be stored and read.
template <> struct Schema<ScanReport> {
    using R = ScanReport;
    static constexpr std::string_view name = "ScanReport";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("volume", &R::volume), field("options", &R::options),
        field("started_ms", &R::started_ms), field("completed_ms", &R::completed_ms, OPTIONAL),
        field("boot_sector", &R::boot_sector, OPTIONAL), field("results", &R::results),
        field("warnings", &R::warnings));
};

// With every field optional, {} is a valid filter that sets nothing. The array form still needs
// all three places, as in [null,null,null].
template <> struct Schema<FilterOptions> {
    using R = FilterOptions;
    static constexpr std::string_view name = "FilterOptions";
    static constexpr auto fields = std::make_tuple(field("query", &R::query, OPTIONAL),
                                                   field("quality", &R::quality, OPTIONAL),
                                                   field("source", &R::source, OPTIONAL));
};

// Begins with the same three names as FilterOptions, in the same order, and adds five more. An
// object may give any subset of the keys, while an array must hold eight entries, with null for
// those not set.
template <> struct Schema<ResultPageFilter> {
    using R = ResultPageFilter;
    static constexpr std::string_view name = "ResultPageFilter";
    static constexpr auto fields = std::make_tuple(
        field("query", &R::query, OPTIONAL), field("quality", &R::quality, OPTIONAL),
        field("source", &R::source, OPTIONAL), field("category", &R::category, OPTIONAL),
        field("directory", &R::directory, OPTIONAL), field("view_mode", &R::view_mode, OPTIONAL),
        field("sort_by", &R::sort_by, OPTIONAL), field("sort_dir", &R::sort_dir, OPTIONAL));
};

// The records below are only ever written.

template <> struct Schema<ScanStep> {
    using R = ScanStep;
    static constexpr std::string_view name = "ScanStep";
    // No presence is given in this table or those that follow: it describes reading, so the
    // default of field() is left to stand.
    static constexpr auto fields = std::make_tuple(
        field("key", &R::key), field("label", &R::label), field("status", &R::status),
        field("scanned", &R::scanned), field("total", &R::total), field("discovered_files", &R::discovered_files),
        field("message", &R::message));
};

template <> struct Schema<ScanProgress> {
    using R = ScanProgress;
    static constexpr std::string_view name = "ScanProgress";
    // Carries the overall counters first and the list of steps last; each step has a message and a
    // discovered_files count of its own, separate from the ones here.
    static constexpr auto fields = std::make_tuple(
        field("scan_id", &R::scan_id), field("stage", &R::stage), field("scanned_records", &R::scanned_records),
        field("total_records", &R::total_records), field("discovered_files", &R::discovered_files),
        field("message", &R::message), field("steps", &R::steps));
};

template <> struct Schema<DirectoryCount> {
    static constexpr std::string_view name = "DirectoryCount";
    static constexpr auto fields =
        std::make_tuple(field("path", &DirectoryCount::path), field("count", &DirectoryCount::count));
};

template <> struct Schema<ResultPage> {
    using R = ResultPage;
    static constexpr std::string_view name = "ResultPage";
    // The paging values and both sets of counts precede the results, so they appear in the output
    // before the page's rows.
    static constexpr auto fields = std::make_tuple(
        field("total", &R::total), field("offset", &R::offset), field("limit", &R::limit),
        field("category_counts", &R::category_counts), field("directory_counts", &R::directory_counts),
        field("results", &R::results));
};

template <> struct Schema<SessionSummary> {
    using R = SessionSummary;
    static constexpr std::string_view name = "SessionSummary";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("label", &R::label), field("volume_label", &R::volume_label),
        field("fs_type", &R::fs_type), field("completed_ms", &R::completed_ms),
        field("result_count", &R::result_count));
};

template <> struct Schema<PreviewContent> {
    using R = PreviewContent;
    static constexpr std::string_view name = "PreviewContent";
    static constexpr auto fields =
        std::make_tuple(field("file_id", &R::file_id), field("bytes", &R::bytes), field("truncated", &R::truncated));
};

template <> struct Schema<RecoveredFile> {
    using R = RecoveredFile;
    static constexpr std::string_view name = "RecoveredFile";
    static constexpr auto fields = std::make_tuple(
        field("file_id", &R::file_id), field("source_path", &R::source_path), field("output_path", &R::output_path),
        field("bytes_written", &R::bytes_written), field("sha256", &R::sha256), field("quality", &R::quality),
        field("warnings", &R::warnings));
};

template <> struct Schema<RecoveryFailure> {
    using R = RecoveryFailure;
    static constexpr std::string_view name = "RecoveryFailure";
    // Shares file_id and source_path with RecoveredFile, so an entry of either list in
    // RecoveryOutcome can be matched to its file in the same way.
    static constexpr auto fields = std::make_tuple(field("file_id", &R::file_id), field("source_path", &R::source_path),
                                                   field("name", &R::name), field("error", &R::error));
};

template <> struct Schema<RecoveryOutcome> {
    static constexpr std::string_view name = "RecoveryOutcome";
    static constexpr auto fields =
        std::make_tuple(field("recovered", &RecoveryOutcome::recovered), field("failed", &RecoveryOutcome::failed));
};

}  // namespace vtr::json
