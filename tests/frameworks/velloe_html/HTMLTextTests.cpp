// One walk over an older note's HTML for the store and the web view: the same words in the same
// lines, the web view adding only what it shows (bullets, cell tabs, empty lines).
#include "velloe_html/NFHTMLText.h"
#include "velloe_html/NFNote.h"
#include <gtest/gtest.h>

TEST(HTMLText, TheStoreAndTheWebViewReadTheSameLines) {
    struct Case {
        const char* html;
        const char* plain;
        const char* display;
    };
    const Case cases[] = {
        {"", "", ""},
        {"<h1>Title</h1><div>Buy <b>fresh</b>\n   bread</div>", "Title\nBuy fresh bread",
         "Title\nBuy fresh bread"},
        {"<ul><li>milk</li><li>eggs &amp; ham</li></ul>", "milk\neggs & ham",
         "\u2022 milk\n\u2022 eggs & ham"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a b", "a\tb"},
        {"one<br><br>two", "one\ntwo", "one\n\ntwo"},
        // What used to differ between the two readers: definition lists, headers and footers
        // start lines, and what a page shows without scripts or in its title is not note text.
        {"<dl><dt>term</dt><dd>meaning</dd></dl>", "term\nmeaning", "term\nmeaning"},
        {"<header>top</header>body<footer>end</footer>", "top\nbody\nend", "top\nbody\nend"},
        {"<p>text</p><noscript>enable scripts</noscript>", "text", "text"},
        {"<title>T</title><p>text</p>", "text", "text"},
        {"<pre>keep  this</pre>", "keep  this", "keep  this"},
        {"<p>caf&eacute; &#x1F600;</p>", "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NFTextFromHTML(c.html, NFHTMLTextStyle::Plain), c.plain) << c.html;
        EXPECT_EQ(NFTextFromHTML(c.html, NFHTMLTextStyle::Display), c.display) << c.html;
        EXPECT_EQ(NFPlainTextFromHTML(c.html), c.plain) << "the store's plain text: " << c.html;
    }
}

TEST(HTMLText, DeepAndBrokenHTMLReadsWithoutFailing) {
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<div>";
    deep += "deep";
    EXPECT_EQ(NFTextFromHTML(deep, NFHTMLTextStyle::Plain), "deep");
    EXPECT_EQ(NFTextFromHTML("<p>\xff\xfe broken <b", NFHTMLTextStyle::Display), "\uFFFD\uFFFD broken");
}
