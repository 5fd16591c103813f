// Lexical path operations: no file system access, "." and ".." folded, slashes collapsed.
#include "shell/paths.hpp"

namespace zuna::shell::paths {
namespace {

// Splits on '/', dropping empty and "." parts, so "a//./b" gives {"a", "b"}. A ".." removes the
// part before it unless there is none or that part is itself "..", so "a/../../b" gives {"..",
// "b"}.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto next = path.find('/', i);
        // When no slash follows, the part runs to the end of the string.
        const auto part = path.substr(i, next == std::string_view::npos ? path.npos : next - i);
        if (!part.empty() && part != ".") {
            if (part == ".." && !out.empty() && out.back() != "..") {
                out.pop_back();
            } else {
                out.emplace_back(part);
            }
        }
        if (next == std::string_view::npos) break;
        i = next + 1;
    }
    return out;
}

}  // namespace

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
    const bool absolute = is_absolute(path);
    // Leading ".." parts are dropped below only for absolute paths, because the root has no
    // parent: "/../a" gives "/a", while "../a" stays "../a".
    auto parts = components(path);
    if (absolute) {
        while (!parts.empty() && parts.front() == "..") parts.erase(parts.begin());
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // An empty result, as from "" or "a/..", becomes "."; a lone root is already "/".
    if (out.empty()) out.push_back('.');
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        // Empty parts are skipped so they add no doubled slash. Normalizing then folds across
        // parts: {"a/", "../b"} joins to "a//../b" and gives "b".
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string current(cwd);
    for (const auto& part : parts) {
        if (part.empty()) continue;
        // An absolute part discards everything before it, cwd included: parts {"x", "/y", "z"}
        // with cwd "/w" give "/y/z".
        if (is_absolute(part)) {
            current = part;
        } else {
            current += '/';
            current += part;
        }
    }
    // The result is always absolute. An empty cwd with no parts becomes "/".
    if (!is_absolute(current)) current.insert(current.begin(), '/');
    return normalize(current);
}

std::string dirname(std::string_view path) {
    auto p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // Trailing slashes are already stripped, keeping a lone "/", so "a/b/" gives "a". With no
    // slash the result is ".". A slash at index 0, as in "/a" or "/", gives "/".
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return normalize(p.substr(0, slash));
}

std::string basename(std::string_view path, std::string_view ext) {
    auto p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    std::string base(slash == std::string_view::npos ? p : p.substr(slash + 1));
    // The extension is removed only when the name is longer than it, so basename(".txt", ".txt")
    // stays ".txt".
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
        base.resize(base.size() - ext.size());
    return base;
}

std::string extname(std::string_view path) {
    const auto base = basename(path);
    const auto dot = base.rfind('.');
    // A dot at index 0 marks a hidden name such as ".profile", which has no extension. "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot + 1);
}

}  // namespace zuna::shell::paths
