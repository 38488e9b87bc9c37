// One walk over an older note's HTML for the store and the web view: the same words in the same
// lines, the web view adding only what it shows (bullets, cell tabs, empty lines).
#include "velloe_html/NFHTMLText.h"
#include "velloe_html/NFNote.h"
#include "velloe_support/SVLog.h"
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

// Markup from a mail server: tags left open by the ten thousand, or nested past any note a person
// writes. What lies within the nesting cap is read, what lies deeper is left out with a line in the log,
// and none of it costs more than the markup's own size.
TEST(HTMLText, MarkupNestedPastTheCapShowsWhatWasReadAndSaysSo) {
    auto repeated = [](std::string_view piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::string html;
        std::string display; // what the web view shows
        bool logged;         // whether the markup passed the cap
    };
    const Case cases[] = {
        {"20,000 unclosed <div>, text first", "first" + repeated("<div>", 20000) + "lost", "first", true},
        {"90,000 nested <div>, closed", repeated("<div>", 90000) + "x" + repeated("</div>", 90000), "", true},
        {"100,000 unclosed <b>", "bold" + repeated("<b>", 100000) + "x", "bold", true},
        {"a block past the cap between shallow ones: only the block is left out",
         "<p>before</p>" + repeated("<div>", 8300) + "deep" + repeated("</div>", 8300) + "<p>after</p>" +
             repeated("<div>", 9000) + "again" + repeated("</div>", 9000) + "<p>last</p>",
         "before\nafter\nlast", true},
        {"20,000 unclosed <p> are siblings, not nesting", repeated("<p>a", 20000),
         repeated("a\n", 19999) + "a", false},
        {"20,000 closed <div> side by side", repeated("<div>b</div>", 3) + repeated("<div></div>", 20000),
         "b\nb\nb", false},
        {"tags inside scripts, comments and attributes do not nest",
         "<script>" + repeated("<div>", 9000) + "</script><!--" + repeated("<div>", 9000) + "--><a title=\"" +
             repeated("<div>", 9000) + "\">link</a>",
         "link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SVLogCapture log;
        EXPECT_EQ(NFTextFromHTML(c.html, NFHTMLTextStyle::Display), c.display);
        EXPECT_EQ(log.contains("nests deeper than"), c.logged);
    }
}
