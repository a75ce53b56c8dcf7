#include "core/file_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvello {
namespace {

TEST(FileURL, RelativeToAndIsInsideCompareWholeComponents) {
  struct Case {
    FileURL url;
    FileURL base;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {FileURL::file("/a/b/c.txt"), FileURL::directory("/a/b"), "c.txt"},
      {FileURL::file("/a/b/c/d.txt"), FileURL::directory("/a"), "b/c/d.txt"},
      // The same path is inside itself, whatever either is marked as.
      {FileURL::directory("/a/b"), FileURL::directory("/a/b"), ""},
      {FileURL::file("/a/b"), FileURL::directory("/a/b"), ""},
      // A prefix that ends inside a component is not a parent.
      {FileURL::file("/a/bc"), FileURL::directory("/a/b"), std::nullopt},
      {FileURL::file("/a/b.txt"), FileURL::directory("/a/b"), std::nullopt},
      {FileURL::directory("/a"), FileURL::directory("/a/b"), std::nullopt},
      {FileURL::file("/x/b/c"), FileURL::directory("/a/b"), std::nullopt},
      // Trailing slashes, from the factories or written into the path.
      {FileURL::file("/a/b/c/"), FileURL::directory("/a/b/"), "c"},
      {FileURL::asStored("/a/b/c/", false), FileURL::asStored("/a/b//", true), "c"},
      {FileURL::asStored("/a/b/", true), FileURL::asStored("/a/b", true), ""},
      // The root holds every absolute path and no relative one.
      {FileURL::file("/a/b"), FileURL::directory("/"), "a/b"},
      {FileURL::directory("/"), FileURL::directory("/"), ""},
      {FileURL::file("a/b"), FileURL::directory("/"), std::nullopt},
      {FileURL::file("/a"), FileURL::directory("a"), std::nullopt},
      // Relative paths compare the same way.
      {FileURL::file("a/b/c"), FileURL::directory("a/b"), "c"},
      // Nothing is resolved: "." and ".." are components like any other.
      {FileURL::file("/a/b/../c"), FileURL::directory("/a/b"), "../c"},
      {FileURL::file("/a/./b"), FileURL::directory("/a"), "./b"},
      {FileURL::file("/a/b"), FileURL::directory("/a/./"), std::nullopt},
      {FileURL::file("/a/b"), FileURL::directory("/a/c/.."), std::nullopt},
      // A doubled slash below the base is not part of the relative path.
      {FileURL::asStored("/a//b", false), FileURL::directory("/a"), "b"},
      // An empty path holds only itself.
      {FileURL::file(""), FileURL::directory(""), ""},
      {FileURL::file("/a"), FileURL::directory(""), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.url.fileSystemPath() + "\" under \"" + c.base.fileSystemPath() + "\"");
    EXPECT_EQ(c.url.relativeTo(c.base), c.relative);
    EXPECT_EQ(c.url.isInside(c.base), c.relative.has_value());
  }
}

// The paths that reach the system calls: what joining the same texts as
// strings gives, except that the result carries no trailing slash.
TEST(FileURL, AppendingJoinsComponentsOnce) {
  struct Case {
    FileURL base;
    const char* relative;
    std::string path;
  };
  const Case cases[] = {
      {FileURL::directory("/data"), "records", "/data/records"},
      {FileURL::directory("/data/"), "records/a.m4a", "/data/records/a.m4a"},
      {FileURL::asStored("/data/", true), "records", "/data/records"},
      {FileURL::directory("/"), "records", "/records"},
      {FileURL::directory("data/x"), "records", "data/x/records"},
      {FileURL::directory("/data"), "/records/", "/data/records"},
      // "." and ".." stay as written.
      {FileURL::directory("/data/.."), "./records", "/data/.././records"},
      // The empty path does not become the root.
      {FileURL(), "records", "records"},
      {FileURL::directory(""), "records/a", "records/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.base.fileSystemPath() + "\" + \"" + c.relative + "\"");
    EXPECT_EQ(c.base.appending(c.relative, false).fileSystemPath(), c.path);
  }
}

TEST(FileURL, RelativeToUndoesAppending) {
  const FileURL roots[] = {FileURL::directory("/"), FileURL::directory("/data"), FileURL::directory("data/x")};
  for (const FileURL& root : roots) {
    for (const char* relative : {"a", "a/b.txt", "..", "./c"}) {
      SCOPED_TRACE(root.fileSystemPath() + " + " + relative);
      EXPECT_EQ(root.appending(relative, false).relativeTo(root), relative);
    }
  }
}

}  // namespace
}  // namespace korvello
