// The web service's base address: which bases are accepted, the origin the page may
// then reach, the policy header and the bridge that carry it, and the one line on
// standard error for a base that is ignored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "assets/embedded_assets.h"
#include "assets/service_base.h"

using namespace vtr::ui_assets;

namespace {

TEST(ServiceBase, AcceptedBasesAndTheirOrigins) {
    struct Case {
        const char* text;
        const char* origin;
    };
    const Case cases[] = {
        {"https://kestrane.example/api", "https://kestrane.example"},
        {"https://Kestrane.EXAMPLE:8443/vantrove/v1/api", "https://kestrane.example:8443"},
        {"HTTPS://service.kestrane.example/api", "https://service.kestrane.example"},
        {"http://127.0.0.1:39111/api", "http://127.0.0.1:39111"},
        {"http://127.10.20.30/x/api", "http://127.10.20.30"},
        {"http://localhost:8080/api", "http://localhost:8080"},
        {"http://[::1]:9000/api", "http://[::1]:9000"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_service_base(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        ASSERT_TRUE(parsed->has_value()) << c.text;
        EXPECT_EQ((*parsed)->base, c.text);
        EXPECT_EQ((*parsed)->origin, c.origin) << c.text;
    }
    auto empty = parse_service_base("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value()) << "an empty base turns the service off without a complaint";
}

TEST(ServiceBase, RefusedBasesSayWhy) {
    struct Case {
        const char* text;
        const char* reason_part;
    };
    const Case cases[] = {
        {"https://kestrane.example/api/", "\"/api\""},
        {"https://kestrane.example/", "\"/api\""},
        {"https://kestrane.example", "\"/api\""},
        {"https://kestrane.example/apis", "\"/api\""},
        {"https://kestrane.example/api?key=1", "query"},
        {"https://kestrane.example/api#top", "fragment"},
        {"https://user:secret@kestrane.example/api", "user part"},
        {"https://@kestrane.example/api", "user part"},
        {"ftp://kestrane.example/api", "scheme"},
        {"javascript://kestrane.example/api", "scheme"},
        {"http://kestrane.example/api", "loopback"},
        {"http://10.0.0.1/api", "loopback"},
        {"http://127.0.0.1.kestrane.example/api", "loopback"},
        {"http://128.0.0.1/api", "loopback"},
        {"http://[::2]/api", "host"},
        {"kestrane.example/api", "absolute"},
        {"/api", "absolute"},
        {"garbage", "absolute"},
        {"https:///api", "no host"},
        {"https://:443/api", "no host"},
        {"https://kestrane.example:/api", "port"},
        {"https://kestrane.example:99999/api", "port"},
        {"https://kestrane.example:0/api", "port"},
        {"https://kestrane.example:8a/api", "port"},
        {"https://kes trane.example/api", "white space"},
        {"https://kestrane.example\\@evil.example/api", "not allowed"},
        {"https://kestrane.example/a\"pi/api", "not allowed"},
        {"https://kestrane.example/'/api", "not allowed"},
        {"https://kestrane.example/\n/api", "control"},
        {"https://kestrane..example/api", "host"},
        {"https://kestrane_example/api", "host"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_service_base(c.text);
        ASSERT_FALSE(parsed) << c.text << " was accepted";
        EXPECT_NE(parsed.error().find(c.reason_part), std::string::npos) << c.text << ": " << parsed.error();
    }
}

TEST(ServiceBase, PolicyNamesTheServiceOnlyWhenThereIsOne) {
    const std::string off = content_security_policy();
    EXPECT_NE(off.find("connect-src 'self';"), std::string::npos) << off;
    EXPECT_NE(off.find("img-src 'self' data: blob:;"), std::string::npos) << off;
    EXPECT_EQ(off.find("https:"), std::string::npos) << off;

    const std::string on = content_security_policy("https://kestrane.example:8443");
    EXPECT_NE(on.find("connect-src 'self' https://kestrane.example:8443;"), std::string::npos) << on;
    EXPECT_NE(on.find("img-src 'self' data: blob: https:;"), std::string::npos) << on;
    EXPECT_NE(on.find("script-src 'self';"), std::string::npos) << on;
    EXPECT_NE(on.find("default-src 'none';"), std::string::npos) << on;
}

TEST(ServiceBase, BridgeCarriesTheBaseOnlyWhenGiven) {
    const std::string plain = embedded_bridge_script();
    EXPECT_FALSE(plain.starts_with("globalThis.__vantroveServiceBase"));
    EXPECT_EQ(plain.find("__vantroveServiceBase = '"), std::string::npos);
    EXPECT_NE(plain.find("serviceBase"), std::string::npos) << "the bridge always has the property";
    const std::string with = embedded_bridge_script("http://127.0.0.1:4000/api");
    EXPECT_TRUE(with.starts_with("globalThis.__vantroveServiceBase = 'http://127.0.0.1:4000/api';\n")) << with.substr(0, 80);
    EXPECT_TRUE(with.ends_with(plain));
}

// Sets or removes the variable for one test and puts the old value back.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* value) {
        if (const char* old = std::getenv(SERVICE_BASE_VARIABLE)) old_ = old;
        if (value) ::setenv(SERVICE_BASE_VARIABLE, value, 1);
        else ::unsetenv(SERVICE_BASE_VARIABLE);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(SERVICE_BASE_VARIABLE, old_->c_str(), 1);
        else ::unsetenv(SERVICE_BASE_VARIABLE);
    }

private:
    std::optional<std::string> old_;
};

TEST(ServiceBase, EnvironmentOverridesTheBuildAndABadValueIsReportedOnce) {
    struct Case {
        const char* variable;  // nullptr: unset
        const char* built_in;
        const char* base;      // nullptr: off
        const char* err;
    };
    const Case cases[] = {
        {nullptr, "", nullptr, ""},
        {nullptr, "https://kestrane.example/api", "https://kestrane.example/api", ""},
        {"", "https://kestrane.example/api", nullptr, ""},
        {"http://127.0.0.1:5000/api", "https://kestrane.example/api", "http://127.0.0.1:5000/api", ""},
        {"http://kestrane.example/api", "https://kestrane.example/api", nullptr,
         "service base ignored: http is allowed only for a loopback host\n"},
        {nullptr, "https://kestrane.example/api?x", nullptr, "service base ignored: it has a query\n"},
    };
    for (const Case& c : cases) {
        ScopedVariable variable(c.variable);
        ::testing::internal::CaptureStderr();
        auto base = service_base_at_start(c.built_in);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.err) << (c.variable ? c.variable : "(unset)") << " / " << c.built_in;
        if (c.base) {
            ASSERT_TRUE(base.has_value()) << c.base;
            EXPECT_EQ(base->base, c.base);
        } else {
            EXPECT_FALSE(base.has_value());
        }
    }
}

}  // namespace
