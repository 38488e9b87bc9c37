#include <gtest/gtest.h>

#include "foundation/NSFileManager.h"
#include "foundation/NSURL.h"

TEST(NSURLTest, ParsesComponents) {
    auto url =
        NSURL::URLWithString("HTTPS://user:p%40ss@Example.com:8443/a/b%20c/file.tar.gz?q=1&r=%26#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b c/file.tar.gz");
    EXPECT_EQ(url->percentEncodedPath(), "/a/b%20c/file.tar.gz");
    EXPECT_EQ(url->query(), "q=1&r=%26");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "file.tar.gz");
    EXPECT_EQ(url->pathExtension(), "gz");
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b c", "file.tar.gz"}));
    EXPECT_FALSE(url->isFileURL());

    auto v6 = NSURL::URLWithString("http://[::1]:80/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->port(), 80);

    auto mail = NSURL::URLWithString("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_EQ(mail->resourceSpecifier(), "someone@example.com");

    auto relative = NSURL::URLWithString("notes/today?x");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->scheme(), "");
    EXPECT_EQ(relative->path(), "notes/today");
}

TEST(NSURLTest, RefusesWhatIsNotAURL) {
    for (const char* text :
         {"http://exa mple.com", "http://example.com/a b", "http://example.com/%zz", "http://example.com/%4",
          "http://example.com:99999/", "http://example.com:8x/", "http://[::1/", "1http://x",
          "http://exa\u00e9mple.com", "http://x/#a#b", "http://x/\x01", "http://x/a\\b"}) {
        EXPECT_FALSE(NSURL::URLWithString(text)) << text;
    }
    EXPECT_TRUE(NSURL::URLWithString(""));
}

TEST(NSURLTest, ResolvesRelativeReferences) {
    auto base = NSURL::URLWithString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"https://x/./y/../z", "https://x/z"},
    };
    for (const auto& c : cases) {
        auto resolved = NSURL::URLWithString(c.reference, *base);
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->absoluteString(), c.expected) << c.reference;
    }
}

TEST(NSURLTest, FileURLsAndPathEditing) {
    NSURL file = NSURL::fileURLWithPath("/tmp/My Notes/draft.txt", false);
    EXPECT_EQ(file.absoluteString(), "file:///tmp/My%20Notes/draft.txt");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.path(), "/tmp/My Notes/draft.txt");
    EXPECT_EQ(file.URLByDeletingPathExtension().URLByAppendingPathExtension("md").path(),
              "/tmp/My Notes/draft.md");
    EXPECT_EQ(file.URLByDeletingLastPathComponent().absoluteString(), "file:///tmp/My%20Notes/");
    EXPECT_EQ(file.URLByDeletingLastPathComponent().path(), "/tmp/My Notes");

    NSURL folder = NSURL::fileURLWithPath("/tmp//attachments/", true);
    EXPECT_EQ(folder.absoluteString(), "file:///tmp/attachments/");
    EXPECT_TRUE(folder.hasDirectoryPath());
    NSURL child = folder.URLByAppendingPathComponent("a #1?.png", false);
    EXPECT_EQ(child.absoluteString(), "file:///tmp/attachments/a%20%231%3F.png");
    EXPECT_EQ(child.lastPathComponent(), "a #1?.png");
    EXPECT_EQ(folder.URLByAppendingPathComponent("sub", true).absoluteString(),
              "file:///tmp/attachments/sub/");
    EXPECT_EQ(NSURL::fileURLWithPath("/", true).absoluteString(), "file:///");
    EXPECT_EQ(NSURL::URLWithString("file:///a/b/../c/./d")->URLByStandardizingPath().path(), "/a/c/d");
    EXPECT_EQ(NSURL::fileURLWithPathComponents({"/", "x", "y"}).path(), "/x/y");

    // Parsing the string of a built URL gives back the same URL.
    auto reparsed = NSURL::URLWithString(child.absoluteString());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(*reparsed, child);
    EXPECT_EQ(reparsed->path(), child.path());
}

// A file name is bytes: every path comes back from its URL as the bytes it went in as (made
// absolute, its slashes collapsed), whether or not they read as UTF-8, and through each accessor
// and the URLs derived from it.
TEST(NSURLTest, FilePathsComeBackAsTheirBytes) {
    const std::string cwd = NSFileManager::defaultManager()->currentDirectoryPath();
    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"/tmp/caf\xe9", "/tmp/caf\xe9"},         // Latin-1, not UTF-8
        {"/tmp/caf\xc3\xa9", "/tmp/caf\xc3\xa9"}, // the same name in UTF-8
        {"/tmp/bad\xff\xfe.velloearchive", "/tmp/bad\xff\xfe.velloearchive"},
        {"/tmp/N\xc3\x28 one.note", "/tmp/N\xc3\x28 one.note"}, // a cut sequence
        {"/tmp/a%41", "/tmp/a%41"},                             // a "%" is a character of the name
        {"/tmp/%FF", "/tmp/%FF"},
        {"/tmp/x/", "/tmp/x"},
        {"/tmp/a//b", "/tmp/a/b"},
        {"/tmp/..", "/tmp/.."},
        {"/", "/"},
        {"rel\xe9/x", cwd + "/rel\xe9/x"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        for (bool directory : {false, true}) {
            const NSURL url = NSURL::fileURLWithPath(test.path, directory);
            EXPECT_EQ(url.path(), test.expected);
            EXPECT_EQ(NSURL::URLWithString(url.absoluteString())->path(), test.expected);
            if (test.expected == "/")
                continue;
            const std::string name = test.expected.substr(test.expected.rfind('/') + 1);
            EXPECT_EQ(url.lastPathComponent(), name);
            EXPECT_EQ(url.URLByDeletingLastPathComponent().URLByAppendingPathComponent(name).path(),
                      test.expected);
        }
    }
}

TEST(NSURLComponentsTest, BuildsAndTakesApartQueries) {
    NSURLComponents components;
    components.setScheme("https");
    components.setHost("example.com");
    components.setPath("/search results");
    components.setQueryItems(
        std::vector<NSURLQueryItem>{{"q", "a&b=c+d"}, {"flag", std::nullopt}, {"emoji", "\u00e9"}});
    auto url = components.URL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(),
              "https://example.com/search%20results?q=a%26b%3Dc%2Bd&flag&emoji=%C3%A9");

    auto parsed = NSURLComponents::componentsWithURL(*url);
    auto items = parsed.queryItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(*items,
              (std::vector<NSURLQueryItem>{{"q", "a&b=c+d"}, {"flag", std::nullopt}, {"emoji", "\u00e9"}}));
    EXPECT_EQ(parsed.path(), "/search results");
    EXPECT_FALSE(NSURLComponents().queryItems());

    NSURLComponents bad;
    bad.setHost("example.com");
    EXPECT_TRUE(bad.setPercentEncodedPath("relative"));
    EXPECT_FALSE(bad.URL()); // a path after a host must start with "/"
    EXPECT_FALSE(bad.setPercentEncodedPath("/a b"));
    EXPECT_FALSE(NSURLComponents::componentsWithString("http://a b"));
}

TEST(NSURLTest, ResourceValuesOfFiles) {
    auto manager = NSFileManager::defaultManager();
    auto folder = manager->URLForDirectory(NSItemReplacementDirectory, NSUserDomainMask, nullptr, true);
    ASSERT_TRUE(folder);
    NSURL file = folder->URLByAppendingPathComponent("data.bin", false);
    ASSERT_TRUE(NSDataWriteToURL(NSData(std::vector<uint8_t>(1234, 7)), file, NSDataWritingAtomic));

    auto size = file.resourceValueForKey(NSURLFileSizeKey);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->integerValue(), 1234);
    auto values = folder->resourceValuesForKeys(
        {NSURLIsDirectoryKey, NSURLFileSizeKey, NSURLIsVolumeKey, NSURLNameKey});
    ASSERT_TRUE(values);
    EXPECT_TRUE(NSDictionaryValue(*values, NSURLIsDirectoryKey).boolValue());
    EXPECT_TRUE(NSDictionaryValue(*values, NSURLFileSizeKey).isNil()); // folders have no file size
    EXPECT_FALSE(NSDictionaryValue(*values, NSURLIsVolumeKey).boolValue());
    EXPECT_TRUE(NSURL::fileURLWithPath("/", true).resourceValueForKey(NSURLIsVolumeKey)->boolValue());

    ASSERT_TRUE(
        manager->createSymbolicLinkAtPath(folder->URLByAppendingPathComponent("link").path(), file.path()));
    EXPECT_TRUE(
        folder->URLByAppendingPathComponent("link").resourceValueForKey(NSURLIsAliasFileKey)->boolValue());
    EXPECT_FALSE(file.resourceValueForKey(NSURLIsAliasFileKey)->boolValue());

    auto missing = folder->URLByAppendingPathComponent("missing").resourceValueForKey(NSURLFileSizeKey);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain(), NSCocoaErrorDomain);
    EXPECT_EQ(missing.error().code(), NSFileReadNoSuchFileError);
    EXPECT_FALSE(NSURL::URLWithString("https://x/y")->resourceValueForKey(NSURLFileSizeKey));
    ASSERT_TRUE(manager->removeItemAtURL(*folder));
}
