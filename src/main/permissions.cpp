// Grants built from the service address; every pattern is checked while they are built.
#include "main/permissions.hpp"

#include <cctype>

#include "main/router.hpp"
#include "shell/functions.hpp"

namespace zuna::app {

Result<std::string, std::string> remote_pattern_text(std::string_view remote_url) {
    const auto url = shell::parse_url(remote_url);
    if (!url || url->host.empty() || (url->path != "/" && !url->path.empty()))
        return err("the service address `" + std::string(remote_url) +
                   "` is not a scheme and host");
    std::string text(remote_url);
    if (text.ends_with('/')) text.pop_back();
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text + "/*";
}

Result<shell::Acl, std::string> make_acl(std::string_view remote_url,
                                         std::optional<std::string_view> dev_url) {
    shell::Acl acl;
    // The development address is checked before the service address, so when both are bad only the
    // development error is returned.
    if (dev_url) {
        const auto dev = shell::parse_url(*dev_url);
        if (!dev || dev->host.empty())
            return err("the development server `" + std::string(*dev_url) + "` is not an address");
        acl.dev_server = dev;
    }
    const auto pattern_text = remote_pattern_text(remote_url);
    if (!pattern_text) return err(pattern_text.error());
    auto pattern = shell::parse_pattern(*pattern_text);
    if (!pattern) return err(std::move(pattern).error());

    // The set merges every shell function group with the router's four command names, so a name
    // that appears in both is stored once.
    std::set<std::string, std::less<>> commands;
    for (const auto& group : shell::function_groups()) {
        for (const auto name : group.functions) commands.emplace(name);
    }
    for (const auto name : kCommandNames) commands.emplace(name);

    acl.known = commands;
    // The ungranted functions are added to the known names only; neither grant below receives
    // them.
    for (const auto name : shell::ungranted_functions()) acl.known.emplace(name);

    shell::Grant local;
    local.identifier = "default";
    local.local = true;
    local.commands = commands;
    shell::Grant remote;
    remote.identifier = "remote";
    remote.local = true;
    // Both grants share one command set; only the "remote" grant also carries the service page
    // pattern.
    remote.remote.push_back(std::move(pattern).value());
    remote.commands = commands;
    acl.grants = {std::move(local), std::move(remote)};
    return acl;
}

}  // namespace zuna::app
