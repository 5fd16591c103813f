// The configuration of this build: its service address, identifier and embedded files.
#include "main/config.hpp"

#include <cstddef>

#include "main/permissions.hpp"

#ifndef ZUNA_REMOTE_URL
#error "ZUNA_REMOTE_URL must be set by the build"
#endif
#ifndef ZUNA_APP_ID
#error "ZUNA_APP_ID must be set by the build"
#endif

namespace zuna::resources {
// Defined in another translation unit of the build; each array comes with its byte size, so
// nothing here relies on a terminating zero.
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
extern const unsigned char page_script_js[];
extern const std::size_t page_script_js_size;
#ifdef ZUNA_HAS_ICON
extern const unsigned char icon_32x32_png[];
extern const std::size_t icon_32x32_png_size;
#endif
}  // namespace zuna::resources

namespace zuna::app {

const char* remote_url() {
    return ZUNA_REMOTE_URL;
}
const char* app_identifier() {
    return ZUNA_APP_ID;
}

// Copies exactly page_script_js_size bytes into a new string on each call.
std::string page_script() {
    return {reinterpret_cast<const char*>(resources::page_script_js),
            resources::page_script_js_size};
}

// Fills the shell configuration from compile-time values; the only failure is make_acl refusing
// the remote or development address, and its error is passed on.
Result<shell::Config, std::string> build_config() {
    shell::Config config;
    config.product_name = kProductName;
    config.version = kVersion;
    config.identifier = ZUNA_APP_ID;
    config.assets.push_back(
        {"/index.html", "text/html; charset=utf-8",
         std::span<const unsigned char>(resources::index_html, resources::index_html_size)});
#ifdef ZUNA_DEV_URL
    config.dev_url = ZUNA_DEV_URL;
#endif
#ifdef ZUNA_HAS_ICON
    config.icon_png =
        std::span<const unsigned char>(resources::icon_32x32_png, resources::icon_32x32_png_size);
#endif
    // dev views the string held inside config, which outlives the make_acl call.
    std::optional<std::string_view> dev;
    if (config.dev_url) dev = *config.dev_url;
    auto acl = make_acl(ZUNA_REMOTE_URL, dev);
    if (!acl) return err(std::move(acl).error());
    config.acl = std::move(acl).value();
    // Each entry of kOpenerScope is copied into an owned string.
    for (const char* glob : kOpenerScope) config.opener_scope.emplace_back(glob);
    config.open_links_externally = true;
    return config;
}

}  // namespace zuna::app
