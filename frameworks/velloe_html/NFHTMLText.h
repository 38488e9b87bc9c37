#pragma once
// The text of a note of the older format: one walk over its HTML for every reader, so that the
// store (titles, snippets, search) and the web view that shows the note read the same words in
// the same lines. Block elements start lines, <br> breaks one, runs of white space become one
// space (kept inside <pre>), and the head, scripts and styles are left out.
#include <string>
#include <string_view>

enum class NFHTMLTextStyle {
    // Lines of text: each trimmed, empty ones left out, table cells apart by a space.
    Plain,
    // As shown: list items behind a bullet, table cells apart by a tab, empty lines of
    // consecutive <br>s kept, only the trailing white space trimmed.
    Display,
};

[[nodiscard]] std::string NFTextFromHTML(std::string_view html, NFHTMLTextStyle style);
