// Session files from arbitrary bytes: reading never crashes, hangs or allocates
// beyond the input, and whatever reads writes back to text that reads to the same
// report.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto report = vtr::parse_scan_report(bytes);
    if (!report) {
        if (report.error().kind != vtr::RecoveryErrorKind::Json || !report.error().position) std::abort();
        return 0;
    }
    std::string compact;
    vtr::serialize_scan_report_compact(*report, compact);
    auto again = vtr::parse_scan_report(compact);
    if (!again || !(*again == *report)) std::abort();
    std::string twice;
    vtr::serialize_scan_report_compact(*again, twice);
    if (twice != compact) std::abort();
    return 0;
}
