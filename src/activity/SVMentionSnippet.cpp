/*
 * Gives mentions two kinds of context: the paragraph of note text a mention stands in, and the
 * table attachment that holds it when the note's text does not. The snippet path takes the first
 * mention that has a range in its note's text, widens the range to its paragraph and flattens that
 * to plain UTF-8. The table path rules out the note's own text first, then searches the cells for
 * a reference to the mention. Both match references to mentions by identifier, and both answer a
 * missing note with an empty result.
 */
#include "activity/SVMentionSnippet.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace {

// Counted in UTF-16 units after white space is collapsed. The ellipsis comes on top, so a
// shortened snippet holds up to 101 units.
constexpr size_t kSnippetLength = 100;

// The identifier of the attachment each attachment character of the text stands for.
bool holdsAttachment(const NSAttributedString& text, const std::string& identifier) {
    bool found = false;
    text.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, text.length()),
                            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool& stop) {
                                auto reference = value.object<TTAttachment>();
                                if (reference && reference->identifier() == identifier)
                                    found = stop = true;
                            });
    return found;
}

// The paragraph with mentions written as their text; other attachment characters dropped and runs
// of white space made one space.
std::string paragraphText(const NSAttributedString& text, NSRange paragraph,
                          const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions) {
    std::u16string out;
    const auto& string = text.string();
    // Remembers white space that has been read but not written. It is written only in front of the
    // next visible piece, so none leads or trails the result: "  a   b " becomes "a b".
    bool space = false;
    NSUInteger i = paragraph.location;
    NSUInteger end = paragraph.location + paragraph.length;
    while (i < end) {
        if (string[i] == NSAttachmentCharacter) {
            NSRange effective{};
            auto reference = text.attribute(TTNSAttachmentAttributeName, i, &effective).object<TTAttachment>();
            // A reference that matches no mention adds nothing and leaves a pending space pending,
            // so a dropped attachment between two spaces still yields one space.
            for (const auto& mention : mentions) {
                if (reference && mention && reference->identifier() == mention->identifier()) {
                    if (space && !out.empty())
                        out.push_back(u' ');
                    out += NSUTF16(mention->displayText());
                    space = false;
                    break;
                }
            }
            ++i;
            continue;
        }
        UChar32 c;
        size_t at = i;
        // Advances `at` past a whole code point, so both halves of a surrogate pair are tested and
        // copied together.
        U16_NEXT(string.data(), at, end, c);
        if (u_isUWhiteSpace(c)) {
            space = true;
        } else {
            if (space && !out.empty())
                out.push_back(u' ');
            space = false;
            out.append(string, i, at - i);
        }
        i = at;
    }
    if (out.size() > kSnippetLength) {
        // If units 99 and 100 form a surrogate pair, out[100] is its trail half; the cut moves to
        // 99 and the pair is dropped whole.
        size_t cut = kSnippetLength;
        if (U16_IS_TRAIL(out[cut]) && cut > 0)
            --cut; // never split a surrogate pair
        out.resize(cut);
        out += u"\u2026";
    }
    return NSUTF8(out);
}

} // namespace

std::string SVMentionSnippetForMentions(const std::vector<std::shared_ptr<SVInlineAttachment>>& mentions) {
    for (const auto& mention : mentions) {
        auto note = mention ? mention->note() : nullptr;
        auto text = note ? note->mergeableString() : nullptr;
        if (!text)
            continue;
        NSRange range = note->rangeForAttachment(*mention);
        if (range.location == NSNotFound)
            continue;
        const auto& string = text->attributedString();
        NSRange paragraph = NSString::paragraphRangeForRange(string.string(), range);
        // The whole list is passed on, since other mentions in the same paragraph must appear as
        // their text too.
        return paragraphText(string, paragraph, mentions);
    }
    return {};
}

std::shared_ptr<SVAttachment> SVMentionContainingAttachment(const SVInlineAttachment& mention) {
    auto note = mention.note();
    if (!note || mention.identifier().empty())
        return nullptr;
    // A mention with a range in the note's own text lies in no table, which spares the walk
    // through the cells.
    if (note->rangeForAttachment(mention).location != NSNotFound)
        return nullptr;
    for (const auto& attachment : note->visibleAttachments()) {
        if (!attachment || !attachment->isTable())
            continue;
        auto table = SVAttachmentTableModel(attachment).table();
        if (!table || !*table)
            continue;
        for (NSUInteger c = 0; c < (*table)->columnCount(); ++c) {
            for (NSUInteger r = 0; r < (*table)->rowCount(); ++r) {
                auto cell = (*table)->mergeableStringForColumnID((*table)->identifierForColumnAtIndex(c),
                                                                 (*table)->identifierForRowAtIndex(r));
                if (cell && holdsAttachment(cell->attributedString(), mention.identifier()))
                    return attachment;
            }
        }
    }
    return nullptr;
}
