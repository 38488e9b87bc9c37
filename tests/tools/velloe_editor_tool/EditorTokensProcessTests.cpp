// velloe-editor run as a program on what editing leaves when it ends: a hashtag or a mention of
// a participant of the note's share still being typed is confirmed as a token of the note; a
// mention that names nobody there stays text. Checked in what the store holds afterwards.
#include "foundation/NSString.h"
#include "support/ToolProcessTest.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include <string>
#include <vector>

namespace {

constexpr const char* kGardenClubNote = "AC71B1D0-0002-4000-8000-000000000001"; // in the shared "Garden club"
constexpr const char* kUnsharedNote = "D0A1C0DE-0001-4000-8000-000000000001";   // not shared

class EditorTokensProcess : public ToolProcessTest {
protected:
    struct Token {
        bool hashtag = false;
        std::string shown, content;
    };
    struct Stored {
        std::u16string text;
        std::vector<Token> tokens;
    };
    Stored stored(const std::string& identifier) {
        Stored result;
        withStoredNote(identifier, [&](const std::shared_ptr<SVNote>& note, NSManagedObjectContext& context) {
            const NSAttributedString text = note->attributedString();
            result.text = text.string();
            text.enumerateAttribute(
                TTNSAttachmentAttributeName, NSMakeRange(0, text.length()), {},
                [&](const NSAny& value, NSRange, bool&) {
                    auto model = value.object<TTAttachment>();
                    auto token =
                        model
                            ? SVInlineAttachment::inlineAttachmentWithIdentifier(model->identifier(), context)
                            : nullptr;
                    if (token)
                        result.tokens.push_back({token->isHashtag(), token->altText().value_or(""),
                                                 token->tokenContentIdentifier().value_or("")});
                });
        });
        return result;
    }
};

TEST_F(EditorTokensProcess, ATokenStillBeingTypedIsConfirmedWhenEditingEnds) {
    struct Case {
        const char* note;
        std::string typed;
        std::vector<std::string> tokens; // "hashtag #Garden garden", "mention @Bo _bo72e0"
        std::string said;
    };
    const std::vector<Case> cases = {
        {kGardenClubNote, " #Garden", {"hashtag #Garden garden"}, "\"#Garden\" confirmed as a hashtag"},
        {kGardenClubNote, " @bo", {"mention @Bo _bo72e0"}, "\"@bo\" confirmed as a mention"},
        {kGardenClubNote, " @Zed", {}, "\"@Zed\" names no participant of the note's share and stays text"},
        {kUnsharedNote, " @Bo", {}, "\"@Bo\" names no participant of the note's share and stays text"},
        {kUnsharedNote, " plain#words", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const Stored before = stored(c.note);
        auto result = runDoing(VELLOE_EDITOR_TOOL_PATH, c.note, {"key cmd+down", "type '" + c.typed + "'"});
        ASSERT_EQ(result.status, 0) << result.output;
        if (!c.said.empty()) {
            EXPECT_NE(result.output.find("editing ended: " + c.said), std::string::npos) << result.output;
        }
        const Stored after = stored(c.note);
        std::vector<std::string> tokens;
        for (size_t i = before.tokens.size(); i < after.tokens.size(); ++i)
            tokens.push_back(std::string(after.tokens[i].hashtag ? "hashtag " : "mention ") +
                             after.tokens[i].shown + " " + after.tokens[i].content);
        EXPECT_EQ(tokens, c.tokens) << result.output;
        // A token stands in the text for what was typed: one character in its place.
        const std::u16string typed = NSUTF16(c.typed);
        if (c.tokens.empty())
            EXPECT_EQ(after.text, before.text + typed);
        else
            EXPECT_EQ(after.text,
                      before.text + typed.substr(0, 1) + std::u16string(1, TTAttachmentCharacter));
    }
}

} // namespace
