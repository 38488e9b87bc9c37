// The text finder's client: search and text coordinates around attachments with findable text,
// selecting, drawing and replacing matches, and the finder's actions over the client.
#include "EditorTestSupport.h"
#include "appkit/NSTextFinder.h"
#include "editor/SVMTextViewFinderClient.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_support/SVAssert.h"

namespace {

// Checks the text finder's client, which translates between two coordinate systems: in the text an
// attachment is one U+FFFC character, in the search string it is its alt text. openWithToken()
// builds a note with one hashtag between plain letters, opens it in the editor and takes the
// finder and the client from the view. The tests then compare ranges on both sides, and select,
// draw and replace through search ranges to see which text they reach.
class FinderClientTest : public EditorTest {
public:
    // "ab", a hashtag shown as "#xy" (3 characters in search, 1 in the text), "cd".
    void openWithToken(const std::string& shown = "#xy") {
        auto shownNote = noteWithText(NSAttributedString(u"ab"));
        auto token = SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag,
                                                                           shownNote);
        token->setAltText(shown);
        shownNote->appendAttachment(*token);
        openEditor(shownNote);
        // Added through the view's storage after the editor has opened, so the text behind the
        // token arrives as an edit.
        storage()->replaceCharactersInRange(NSMakeRange(storage()->length(), 0), std::u16string_view(u"cd"));
        finder = view->textFinder();
        client = view->textFinderClient();
    }
    std::shared_ptr<NSTextFinder> finder;
    std::shared_ptr<SVMTextViewFinderClient> client;
};

TEST_F(FinderClientTest, AnAttachmentRunCountsItsTextInSearchAndOneCharacterInTheText) {
    openWithToken();
    ASSERT_EQ(text(), u"ab\uFFFCcd");
    EXPECT_EQ(client->string(), u"ab#xycd");
    const auto& searchable = *client->searchableString();
    EXPECT_EQ(SVMSearchableString::attachmentRuns(searchable), (std::vector<NSRange>{NSMakeRange(2, 3)}));
    struct Case {
        NSRange text, search;
    };
    for (const auto& [textRange, searchRange] :
         {Case{NSMakeRange(0, 5), NSMakeRange(0, 7)}, Case{NSMakeRange(4, 1), NSMakeRange(6, 1)},
          Case{NSMakeRange(0, 2), NSMakeRange(0, 2)}, Case{NSMakeRange(2, 1), NSMakeRange(2, 3)},
          Case{NSMakeRange(3, 0), NSMakeRange(5, 0)}}) {
        // The run fills search positions 2 to 4 but one text position, so whatever lies behind it
        // is shifted by 2: text 4 is search 6, and the empty range at text 3 is search 5.
        EXPECT_EQ(SVMSearchableString::searchRangeForTextRange(textRange, searchable), searchRange)
            << textRange.location;
        // The same pairs read backwards: for ranges that do not cut into the run, the two mappings
        // undo each other.
        EXPECT_EQ(SVMSearchableString::textRangeForSearchRange(searchRange, searchable), textRange)
            << searchRange.location;
    }
    // A search range reaching into the run covers the attachment's character.
    EXPECT_EQ(SVMSearchableString::textRangeForSearchRange(NSMakeRange(1, 2), searchable), NSMakeRange(1, 2));
    EXPECT_EQ(client->visibleCharacterRanges(), (std::vector<NSRange>{NSMakeRange(0, 7)}));
    view->setSelectedRange(NSMakeRange(4, 1));
    EXPECT_EQ(client->firstSelectedRange(), NSMakeRange(6, 1));
    // Drawing the search range (5, 2) draws the text range (3, 2).
    client->drawCharactersInRange(NSMakeRange(5, 2), view);
    EXPECT_EQ(client->lastDrawnTextRange(), NSMakeRange(3, 2));
    // Selecting a search range selects its text range.
    client->setSelectedRanges({NSMakeRange(5, 2)});
    EXPECT_EQ(view->selectedRange(), NSMakeRange(3, 2));
    EXPECT_EQ(client->selectedRangeForReplace(), NSMakeRange(5, 2));
}

TEST_F(FinderClientTest, ReplacingIsRefusedForInlineAttachmentsAndEmptyRangesOnly) {
    openWithToken();
    (void)client->string();
    struct Case {
        std::vector<NSRange> ranges;
        bool allowed;
    };
    // A range is refused when it covers the run, as (2, 3), or lies inside it, as (3, 1). A list
    // is allowed as soon as one of its ranges can be replaced, as (5, 1) in the last case.
    for (const auto& [ranges, allowed] :
         {Case{{NSMakeRange(2, 3)}, false}, Case{{NSMakeRange(3, 1)}, false}, Case{{}, false},
          Case{{NSMakeRange(0, 0)}, false}, Case{{NSMakeRange(0, 2)}, true},
          Case{{NSMakeRange(2, 3), NSMakeRange(5, 1)}, true}}) {
        EXPECT_EQ(
            client->shouldReplaceCharactersInRanges(ranges, std::vector<std::u16string>(ranges.size(), u"z")),
            allowed)
            << (ranges.empty() ? 99 : ranges[0].location);
    }
    // Replacing plain text after the attachment replaces the mapped text range.
    client->replaceCharactersInRange(NSMakeRange(5, 2), u"CD!");
    // Search (5, 2) is text (3, 2), the "cd"; the replacement may be longer than what it replaces.
    EXPECT_EQ(text(), u"ab\uFFFCCD!");
}

TEST_F(FinderClientTest, TheFinderFindsAndReplacesThroughTheClient) {
    openWithToken("#cat");
    // The search string is now "ab#catcd cat Cat". Its matches start at 3, 9 and 13, the last one
    // because the search ignores case.
    storage()->replaceCharactersInRange(NSMakeRange(storage()->length(), 0),
                                        std::u16string_view(u" cat Cat"));
    EXPECT_TRUE(finder->isIncrementalSearchingEnabled());
    EXPECT_TRUE(finder->incrementalSearchingShouldDimContentView());
    finder->setFindString(u"cat");
    // Three in the text's own characters and one inside the hashtag.
    EXPECT_EQ(finder->matches(),
              (std::vector<NSRange>{NSMakeRange(3, 3), NSMakeRange(9, 3), NSMakeRange(13, 3)}));
    view->setSelectedRange(NSMakeRange(0, 0));
    ASSERT_TRUE(finder->performAction(NSTextFinderAction::NextMatch));
    EXPECT_EQ(finder->findIndicatorRange(), NSMakeRange(3, 3));
    ASSERT_TRUE(finder->performAction(NSTextFinderAction::NextMatch));
    // "#cat" takes four search positions and one text position, so the match at search 9 is
    // selected at text 6.
    EXPECT_EQ(view->selectedRange(), NSMakeRange(6, 3));
    finder->setReplaceString(u"dog");
    EXPECT_TRUE(finder->performAction(NSTextFinderAction::ReplaceAll));
    // The hashtag keeps its text; the text's own matches change.
    EXPECT_EQ(text(), u"ab\uFFFCcd dog dog");
    EXPECT_EQ(client->string(), u"ab#catcd dog dog");
}

TEST_F(FinderClientTest, WithoutASearchableStringTheOperationsReport) {
    openWithToken();
    // Must exist before the string is taken away, since it collects the reports of both calls
    // below.
    SVAssertCapture capture;
    client->setSearchableString(std::nullopt);
    EXPECT_TRUE(client->rectsForCharacterRange(NSMakeRange(0, 1)).empty());
    client->replaceCharactersInRange(NSMakeRange(0, 1), u"z");
    ASSERT_EQ(capture.failures().size(), 2u);
    EXPECT_EQ(capture.failures()[0].message, "Expected non-nil value for 'self.searchableString'");
    // The refused replacement left the text as it was.
    EXPECT_EQ(text(), u"ab\uFFFCcd");
}

} // namespace
