// Address parsing, pattern matching and the permission verdict.
#include "shell/acl.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zuna::shell {
namespace {

// Goes through unsigned char so that bytes above 127 never reach tolower as negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only these four schemes imply a port. For any other scheme, such as "zuna", the port stays
// empty, so a pattern and an address compare equal only when both omit it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

// A scheme must start with a letter and contain only letters, digits, "+", "-" and ".". An empty
// scheme, as in "://x", fails.
bool valid_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

struct Authority {
    std::string host;
    std::optional<std::uint16_t> port;
};

std::optional<Authority> parse_authority(std::string_view a, std::string_view scheme) {
    // Everything up to the last "@" is user info and is dropped: "user@host:8080" gives host
    // "host" and port 8080.
    if (const auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
    Authority out;
    std::string_view port_text;
    // Bracketed IPv6 literals keep their brackets in the host, and a port may follow only after
    // "]:". For example, "[::1]:8080" gives host "[::1]" and port 8080, while "[::1]x" is
    // rejected.
    if (!a.empty() && a.front() == '[') {
        const auto close = a.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = lower(a.substr(0, close + 1));
        const auto rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        // Without brackets the first colon splits host from port. "a:b:c" leaves port text "b:c",
        // which the number parse then rejects.
        const auto colon = a.find(':');
        out.host = lower(a.substr(0, colon));
        if (colon != std::string_view::npos) port_text = a.substr(colon + 1);
    }
    // Empty port text, whether there is no colon or a trailing "host:", falls back to the scheme's
    // default port.
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The whole text must be a number up to 65535: "80x" fails the end check and "70000" fails
        // the range check.
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value > 0xFFFF)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    } else {
        out.port = default_port(scheme);
    }
    return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // The scheme ends at the first colon anywhere in the text.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
        return std::nullopt;
    Url url;
    url.scheme = lower(text.substr(0, colon));
    auto rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // The authority ends at the first "/", "?" or "#", and rest keeps that delimiter.
        const auto end = rest.find_first_of("/?#");
        const auto authority = parse_authority(rest.substr(0, end), url.scheme);
        if (!authority) return std::nullopt;
        url.host = authority->host;
        url.port = authority->port;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        url.path = std::string(rest);
        if (url.path.empty() || url.path.front() != '/') url.path.insert(url.path.begin(), '/');
    } else {
        url.path = std::string(rest);
    }
    return url;
}

Result<UrlPattern, std::string> parse_pattern(std::string_view text) {
    // Unlike parse_url, a pattern must contain "://".
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || !valid_scheme(text.substr(0, sep)))
        return err("pattern `" + std::string(text) + "` has no scheme");
    UrlPattern p;
    p.scheme = lower(text.substr(0, sep));
    auto rest = text.substr(sep + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return err("pattern `" + std::string(text) + "` has no path");
    const auto authority = rest.substr(0, slash);
    // An "@" is refused here because parse_authority would otherwise silently drop it together
    // with the user info.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return err("pattern `" + std::string(text) + "` has no valid host");
    const auto parsed = parse_authority(authority, p.scheme);
    if (!parsed || parsed->host.empty())
        return err("pattern `" + std::string(text) + "` has no valid host");
    p.host = parsed->host;
    p.port = parsed->port;
    // The path glob keeps its case and is later matched case-sensitively.
    p.path = std::string(rest.substr(slash));
    return p;
}

// On a mismatch the matcher returns to the last "*" and lets it swallow one more character. Trace
// "a*c" against "abc": "a" matches, "*" records mark 1, "c" fails against "b", the retry from text
// position 2 matches "c", and the match succeeds.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtracking point: linear enough for short patterns.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match empty text, so "a*" matches "a". Any other pattern character left
    // unused means no match.
    return p == pattern.size();
}

// Scheme, host and port must be equal, with two empty ports counting as equal. Only the path is a
// glob.
bool matches(const UrlPattern& pattern, const Url& url) {
    return pattern.scheme == url.scheme && pattern.host == url.host && pattern.port == url.port &&
           glob_match(pattern.path, url.path);
}

bool is_local(const Acl& acl, const Url& url) {
    // The local origin ignores port and path, while the development server also needs an equal
    // port.
    if (url.scheme == acl.local_scheme && url.host == acl.local_host) return true;
    const auto& dev = acl.dev_server;
    return dev && url.scheme == dev->scheme && url.host == dev->host && url.port == dev->port;
}

Verdict check(const Acl& acl, std::string_view caller, std::string_view window,
              std::string_view command) {
    const auto url = parse_url(caller);
    // A caller address that cannot be parsed is refused outright.
    if (!url) return Verdict::NotAllowed;
    const bool local = is_local(acl, *url);
    // Becomes true as soon as any grant applies to this page and window, even if that grant lacks
    // the command.
    bool covered = false;
    for (const auto& grant : acl.grants) {
        // Local pages match only grants marked local, and remote addresses match only through a
        // grant's remote patterns.
        const bool origin_ok =
            local ? grant.local
                  : std::any_of(grant.remote.begin(), grant.remote.end(),
                                [&](const UrlPattern& p) { return matches(p, *url); });
        const bool window_ok =
            std::any_of(grant.windows.begin(), grant.windows.end(),
                        [&](const std::string& w) { return glob_match(w, window); });
        if (!origin_ok || !window_ok) continue;
        covered = true;
        // The first applicable grant that lists the command allows the call.
        if (grant.commands.contains(command)) return Verdict::Allowed;
    }
    // If no grant applies, the call is refused whatever its name. If one applies but none lists
    // the name, a known name is refused and an unknown one yields Unknown.
    if (!covered || acl.known.contains(command)) return Verdict::NotAllowed;
    return Verdict::Unknown;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

}  // namespace zuna::shell
