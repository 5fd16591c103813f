// The lexical path functions offered to pages.
#include "shell/paths.hpp"

#include <gtest/gtest.h>

namespace zuna::shell::paths {
namespace {

TEST(Paths, Normalize) {
    // Leading ".." that nothing cancels is kept in a relative path ("a/../../b" gives "../b") but
    // dropped at the root ("/../a" gives "/a"); empty input normalises to ".".
    const std::pair<const char*, const char*> cases[] = {
        {"/a//b/./c/", "/a/b/c"},
        {"a/../../b", "../b"},
        {"/../a", "/a"},
        {"", "."},
        {"./", "."},
        {"/", "/"},
    };
    // The text after << names the input of a failing case.
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

TEST(Paths, JoinAndResolve) {
    EXPECT_EQ(join({"a", "b/..", "c.txt"}), "a/c.txt");
    EXPECT_EQ(join({"/x", "", "y"}), "/x/y");
    // An absolute segment restarts the result, so "a" is discarded; the working directory is used
    // only when no segment is absolute, as the next two checks show.
    EXPECT_EQ(resolve({"a", "/b", "c"}, "/cwd"), "/b/c");
    EXPECT_EQ(resolve({"a/..", "d"}, "/cwd"), "/cwd/d");
    EXPECT_EQ(resolve({}, "/cwd"), "/cwd");
}

TEST(Paths, Components) {
    struct {
        const char* path;
        const char* dir;
        const char* base;
        const char* ext;
    } cases[] = {
        {"/a/b/file.tar.gz", "/a/b", "file.tar.gz", "gz"},
        {"/a/b/", "/a", "b", ""},
        {"file", ".", "file", ""},
        {"/file", "/", "file", ""},
        {"/a/.hidden", "/a", ".hidden", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(basename(c.path), c.base) << c.path;
        EXPECT_EQ(extname(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(basename("/a/report.pdf", ".pdf"), "report");
    // A basename equal to the suffix is left whole rather than stripped to empty.
    EXPECT_EQ(basename("/a/.pdf", ".pdf"), ".pdf");
    EXPECT_TRUE(is_absolute("/x"));
    EXPECT_FALSE(is_absolute("x/y"));
}

}  // namespace
}  // namespace zuna::shell::paths
