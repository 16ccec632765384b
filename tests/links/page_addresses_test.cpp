// Every web address the page carries, read from the bytes the window serves, passes
// the back end's allow-list: a link the page offers that the back end then refuses
// would fail only when a user clicks it.
#include <gtest/gtest.h>

#include <string_view>
#include <set>

#include "assets/embedded_assets.h"
#include "links/external_links.h"

using namespace vtr;

namespace {

// Every "http://", "https://" and "mailto:" address in a text, up to the quote,
// space, bracket or angle that ends it.
void collect_addresses(const std::string& text, std::set<std::string>& into) {
    for (const std::string_view scheme : {"http://", "https://", "mailto:"}) {
        for (size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
            const size_t end = text.find_first_of("'\"` \t\r\n<>()", at);
            into.insert(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
    }
}

}  // namespace

TEST(PageAddresses, EveryAddressTheServedPageCarriesPassesTheAllowList) {
    std::set<std::string> found;
    for (const auto& path : ui_assets::asset_paths()) {
        const auto asset = ui_assets::serve_asset(path);
        ASSERT_TRUE(asset) << path;
        collect_addresses(asset->bytes, found);
    }
    // An XML namespace name, written into inline SVG; never opened.
    found.erase("http://www.w3.org/2000/svg");
    // The Help menu's and About dialog's links: web site, guide, terms, privacy.
    for (const char* expected : {"https://kestrane.example/vantrove", "https://docs.kestrane.example/vantrove",
                                 "https://kestrane.example/legal/terms", "https://kestrane.example/legal/privacy"})
        EXPECT_TRUE(found.contains(expected)) << expected << " is not in the served page any more";
    for (const auto& url : found) EXPECT_TRUE(app::is_allowed_external_url(url)) << url;
}
