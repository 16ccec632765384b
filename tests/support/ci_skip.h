#pragma once
// What a test does when something it needs is missing (a fixture image, a tool, root
// rights): elsewhere it skips with the reason, under CI (CI=true) it fails, since
// there every test must run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace vtr::test {

// True under CI (CI=true), where a test whose fixture, tool or rights are missing
// fails instead of skipping.
inline bool running_under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace vtr::test

// Ends the running test when something it needs is missing: elsewhere it skips with
// the reason, under CI (CI=true) it fails, since there every test must run. REASON is
// a stream expression ("fixture " << name << " not built").
#define VTR_SKIP_OR_FAIL_IN_CI(reason)                                                         \
    do {                                                                                       \
        if (::vtr::test::running_under_ci()) {                                                 \
            GTEST_FAIL() << reason << " (CI=true: every test must run)";                       \
        } else {                                                                               \
            GTEST_SKIP() << reason;                                                            \
        }                                                                                      \
    } while (false)

// Skips the test when it does not run as root (fails it under CI); WHY says what
// needs root.
#define VTR_REQUIRE_ROOT(why)                                                                  \
    if (::geteuid() != 0) VTR_SKIP_OR_FAIL_IN_CI("needs root: " << why)
