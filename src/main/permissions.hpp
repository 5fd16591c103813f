// The program's permission grants: the local origin and the service's pages, and what they
// may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/acl.hpp"

namespace zuna::app {

// "scheme://host[:port]/*" for the service base address (scheme and host, optional port).
Result<std::string, std::string> remote_pattern_text(std::string_view remote_url);

// The two grants: local pages; local pages and the service's pages.
Result<shell::Acl, std::string> make_acl(std::string_view remote_url,
                                         std::optional<std::string_view> dev_url);

// The opener's scope: addresses it may open in the default browser.
inline const char* const kOpenerScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace zuna::app
