// Which pages may call which native functions: addresses, grant patterns and the verdict for
// one call.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zuna::shell {

// The parts of an absolute address the permission check looks at. The port is the explicit
// one or the scheme's default (http 80, https 443); none for schemes without a default.
struct Url {
    std::string scheme;  // lower case, without ":"
    std::string host;    // lower case; empty for addresses without an authority
    std::optional<std::uint16_t> port;
    std::string path;  // from the first "/" after the authority, query and fragment included

    bool operator==(const Url&) const = default;
};

std::optional<Url> parse_url(std::string_view text);

// "scheme://host[:port]/path-glob", e.g. "https://virmena.zuna.lt/*".
struct UrlPattern {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // a glob where "*" stands for any text
};

Result<UrlPattern, std::string> parse_pattern(std::string_view text);
bool matches(const UrlPattern& pattern, const Url& url);

// A glob where only "*" is special (any text, also empty).
bool glob_match(std::string_view pattern, std::string_view text);

// One grant (capability): pages it applies to, windows it applies to, functions it allows.
struct Grant {
    std::string identifier;
    bool local = false;  // pages of the local origin
    std::vector<UrlPattern> remote;
    std::vector<std::string> windows{"*"};  // window label globs
    std::set<std::string, std::less<>> commands;
};

struct Acl {
    // The local origin: local_scheme://local_host, plus the development server if any.
    std::string local_scheme = "zuna";
    std::string local_host = "localhost";
    std::optional<Url> dev_server;
    std::vector<Grant> grants;
    // Every function name the program knows, granted or not: a known name outside the grants
    // is refused, an unknown one is "not found".
    std::set<std::string, std::less<>> known;
};

bool is_local(const Acl& acl, const Url& url);

enum class Verdict {
    Allowed,     // dispatch the call
    NotAllowed,  // "Command X not allowed by ACL"
    Unknown,     // not refused here; nothing of ours answers to the name
};

// The verdict for a call of `command` from the top document at `caller` in window `window`.
Verdict check(const Acl& acl, std::string_view caller, std::string_view window,
              std::string_view command);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace zuna::shell
