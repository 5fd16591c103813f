// The permission check: which addresses count as local or as the service, and the verdicts.
#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include "main/permissions.hpp"

namespace zuna::shell {
namespace {

struct VerdictCase {
    const char* caller;
    const char* command;
    Verdict expected;
};

// Gives each parameterised case a readable name, caller then command.
std::ostream& operator<<(std::ostream& os, const VerdictCase& c) {
    return os << c.caller << " -> " << c.command;
}

class ProductGrants : public testing::TestWithParam<VerdictCase> {
  protected:
    // The grants built from the service address alone, with no development server.
    static Acl acl() {
        auto made = app::make_acl("https://virmena.zuna.lt", std::nullopt);
        EXPECT_TRUE(made.ok());
        return made.value();
    }
};

TEST_P(ProductGrants, Verdict) {
    // Static, so the ACL is built once and shared by every case.
    static const Acl grants = acl();
    const auto& c = GetParam();
    EXPECT_EQ(check(grants, c.caller, "main", c.command), c.expected);
}

// One-letter aliases keep the verdict table below readable.
constexpr auto A = Verdict::Allowed;
constexpr auto N = Verdict::NotAllowed;
constexpr auto U = Verdict::Unknown;

// Only the local zuna origin and the service over https are allowed. The port may be the https
// default, 443, but not 8443, and the host is matched without regard to case. A host that merely
// starts with the service name, a subdomain, user info before another host, or the service address
// inside another URL's path are refused. From a granted page, a known command that is not granted
// is NotAllowed. A name that differs by case or a trailing space is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Origins, ProductGrants,
    testing::Values(
        // The local origin and the service over https, any path and query.
        VerdictCase{"zuna://localhost/", "detect_printer", A},
        VerdictCase{"zuna://localhost/index.html", "plugin:window|inner_size", A},
        VerdictCase{"https://virmena.zuna.lt/", "print_receipt", A},
        VerdictCase{"https://virmena.zuna.lt", "list_usb_printers", A},
        VerdictCase{"https://virmena.zuna.lt/pos/sale?id=5#x", "print_test_page", A},
        VerdictCase{"https://virmena.zuna.lt:443/", "detect_printer", A},
        VerdictCase{"https://VIRMENA.zuna.lt/", "detect_printer", A},
        // Everything else is refused, whatever the name.
        VerdictCase{"http://virmena.zuna.lt/", "detect_printer", N},
        VerdictCase{"https://virmena.zuna.lt:8443/", "detect_printer", N},
        VerdictCase{"https://sub.virmena.zuna.lt/", "detect_printer", N},
        VerdictCase{"https://virmena.zuna.lt.evil.example/", "detect_printer", N},
        VerdictCase{"https://virmena.zuna.lt@evil.example/", "detect_printer", N},
        VerdictCase{"https://evil.example/https://virmena.zuna.lt/", "detect_printer", N},
        VerdictCase{"https://zuna.lt/", "detect_printer", N},
        VerdictCase{"https://accounts.google.com/signin", "plugin:app|version", N},
        VerdictCase{"zuna://evil/", "detect_printer", N},
        VerdictCase{"zunax://localhost/", "detect_printer", N},
        VerdictCase{"http://localhost:3232/", "detect_printer", N},
        VerdictCase{"about:blank", "detect_printer", N},
        VerdictCase{"data:text/html,<p>x", "detect_printer", N},
        VerdictCase{"blob:https://virmena.zuna.lt/0d6f", "detect_printer", N},
        VerdictCase{"", "detect_printer", N},
        VerdictCase{"https://evil.example/", "no_such_function", N},
        // From a granted page: known but not granted is refused, foreign names are unknown.
        VerdictCase{"https://virmena.zuna.lt/", "plugin:window|set_size", N},
        VerdictCase{"https://virmena.zuna.lt/", "plugin:window|hide", N},
        VerdictCase{"https://virmena.zuna.lt/", "plugin:window|minimize", N},
        VerdictCase{"zuna://localhost/", "plugin:opener|open_path", N},
        VerdictCase{"https://virmena.zuna.lt/", "plugin:menu|new", A},
        VerdictCase{"https://virmena.zuna.lt/", "Detect_printer", U},
        VerdictCase{"https://virmena.zuna.lt/", "detect_printer ", U},
        VerdictCase{"https://virmena.zuna.lt/", "plugin:window|inner_size ", U}));

TEST(Grants, DevelopmentServerCountsAsLocal) {
    auto acl = app::make_acl("https://virmena.zuna.lt", "http://localhost:3232/");
    ASSERT_TRUE(acl.ok());
    EXPECT_EQ(check(*acl, "http://localhost:3232/any", "main", "detect_printer"), A);
    EXPECT_EQ(check(*acl, "http://localhost:3233/", "main", "detect_printer"), N);
    EXPECT_EQ(check(*acl, "http://127.0.0.1:3232/", "main", "detect_printer"), N);
}

// A grant applies only to windows matching its window patterns, so the same origin and command
// from window other is refused.
TEST(Grants, WindowPatternLimitsAGrant) {
    Acl acl;
    Grant g;
    g.local = true;
    g.windows = {"main"};
    g.commands = {"detect_printer"};
    acl.grants = {g};
    EXPECT_EQ(check(acl, "zuna://localhost/", "main", "detect_printer"), A);
    EXPECT_EQ(check(acl, "zuna://localhost/", "other", "detect_printer"), N);
}

TEST(Grants, RemotePatternOfTheServiceAddress) {
    const std::pair<const char*, const char*> ok[] = {
        {"https://virmena.zuna.lt", "https://virmena.zuna.lt/*"},
        {"https://virmena.zuna.lt/", "https://virmena.zuna.lt/*"},
        {"HTTPS://Virmena.Zuna.LT", "https://virmena.zuna.lt/*"},
        {"http://127.0.0.1:47311", "http://127.0.0.1:47311/*"},
    };
    for (const auto& [url, pattern] : ok) {
        const auto text = app::remote_pattern_text(url);
        ASSERT_TRUE(text.ok()) << url;
        EXPECT_EQ(*text, pattern);
        EXPECT_TRUE(parse_pattern(*text).ok()) << *text;
    }
    for (const char* bad :
         {"virmena.zuna.lt", "https://virmena.zuna.lt/app", "https://", "", "https://host:99999"}) {
        EXPECT_FALSE(app::remote_pattern_text(bad).ok()) << bad;
        EXPECT_FALSE(app::make_acl(bad, std::nullopt).ok()) << bad;
    }
}

// parse_url lowercases the host, fills the default port (80 for http, 443 for https) and drops
// user info. The path keeps its query and fragment, and / is used when the path is empty. The zuna
// scheme gets no port, and a scheme without // leaves the host empty. A non-numeric or
// out-of-range port, or a scheme starting with a digit, yields nullopt.
TEST(Urls, Parts) {
    struct {
        const char* text;
        std::optional<Url> url;
    } cases[] = {
        {"https://Host.Example:8443/a?b#c", Url{"https", "host.example", 8443, "/a?b#c"}},
        {"http://h", Url{"http", "h", 80, "/"}},
        {"https://u:p@h/x", Url{"https", "h", 443, "/x"}},
        {"zuna://localhost/index.html", Url{"zuna", "localhost", std::nullopt, "/index.html"}},
        {"http://[::1]:8080/", Url{"http", "[::1]", 8080, "/"}},
        {"mailto:a@b", Url{"mailto", "", std::nullopt, "a@b"}},
        {"http://h:x/", std::nullopt},
        {"http://h:65536/", std::nullopt},
        {"no scheme", std::nullopt},
        {"1http://h/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_url(c.text), c.url) << c.text;
}

// * matches any run of characters, including none. Matching is case-sensitive and covers the whole
// text, so main does not match main2.
TEST(Globs, Match) {
    struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"https://*", "https://example.com/x", true},
        {"https://*", "http://example.com", false},
        {"mailto:*", "mailto:", true},
        {"tel:*", "TEL:1", false},
        {"*", "", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"/*", "/", true},
        {"main", "main", true},
        {"main", "main2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

TEST(Texts, Refusals) {
    EXPECT_EQ(not_allowed_text("detect_printer"), "Command detect_printer not allowed by ACL");
    // The name is quoted verbatim, so its trailing space gives a double space before not found.
    EXPECT_EQ(not_found_text("Detect_printer "), "Command Detect_printer  not found");
}

}  // namespace
}  // namespace zuna::shell
