/*
 * Turns a typed "#" or "@" word into an inline token in two phases. While the user types, the word
 * ending at the caret is recorded as the storage's unconfirmed range. When editing ends, the
 * hashtag or mention controller hands a range to confirmTokenInRange, which checks it against that
 * record, asks the subclass's makeToken for an attachment and swaps the text for it. The kind of
 * token is not stored with the range but read from its first character each time. Confirming a
 * non-empty range uses up the mark even when no token results, so another attempt needs a new
 * mark.
 */
#include "velloe_ui/SVInlineTokenController.h"
#include "cloudkit/CKShare.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVHashtag.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_ui/SVHashtagController.h"
#include "velloe_ui/SVMentionsController.h"
#include "velloe_ui/TTTextStorage.h"

// These two objects identify the kinds by address, not by text: attributeForTrigger returns a
// pointer to one of them and callers compare pointers. An unconfirmedAttributeName() that returned
// a copy with equal text would match nothing.
const std::string SVUnconfirmedHashtagAttributeName = "SVUnconfirmedHashtag";
const std::string SVUnconfirmedMentionAttributeName = "SVUnconfirmedMention";

namespace {
// What ends the word of a token being typed.
bool endsToken(char16_t c) {
    // Besides spaces and line ends, U+FFFC ends a word: it is the character that stands for an
    // attachment in the text, so a word never reaches back over an existing token.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x00A0 || c == 0x2028 || c == 0x2029 ||
           c == 0xFFFC;
}

const std::string* attributeForTrigger(char16_t c) {
    return c == u'#'   ? &SVUnconfirmedHashtagAttributeName
           : c == u'@' ? &SVUnconfirmedMentionAttributeName
                       : nullptr;
}
} // namespace

// In "see #ab" with `end` 7, the walk back stops at 4 and marks {4, 3}. With `end` 6 the "b" still
// follows the caret, so the mark is cleared instead.
void SVMarkUnconfirmedTokenBeingTyped(TTTextStorage& storage, NSUInteger end) {
    const std::u16string& text = storage.string();
    end = std::min<NSUInteger>(end, text.size());
    NSUInteger start = end;
    while (start > 0 && !endsToken(text[start - 1]))
        --start;
    // Only the word that ends at the caret is being typed: one that goes on after it is being
    // edited, and a word typed before (ended by a space, or left for another place) is not any
    // more.
    const bool goesOn = end < text.size() && !endsToken(text[end]);
    // The length test must come first: it rejects a lone "#" and keeps text[start] from being read
    // when the word is empty at the end of the text.
    const bool token = end - start >= 2 && !goesOn && attributeForTrigger(text[start]);
    storage.setUnconfirmedTokenRange(token ? NSMakeRange(start, end - start) : NSNotFoundRange);
}

NSRange SVInlineTokenController::rangeOfUnconfirmedToken(const TTTextStorage& storage,
                                                         const std::string& attributeName) {
    const NSRange range = storage.unconfirmedTokenRange();
    // The bounds are checked before the character is read, since the recorded range could reach
    // past the end of a text that has become shorter.
    if (range.location == NSNotFound || NSMaxRange(range) > storage.length() || range.length == 0 ||
        attributeForTrigger(storage.string()[range.location]) != &attributeName)
        return NSNotFoundRange;
    return range;
}

bool SVInlineTokenController::confirmTokenInRange(NSRange range, TTTextStorage& storage,
                                                  const std::shared_ptr<SVNote>& note,
                                                  const std::shared_ptr<SVAttachment>& parentAttachment) {
    // After clamping, a range wholly outside the text is empty and leaves the mark untouched.
    range = NSClampRange(range, storage.length());
    if (range.length == 0)
        return false;
    const std::u16string typed = storage.string().substr(range.location, range.length);
    // The mark must equal the range exactly. With {4, 3} marked, a request for {4, 4} makes no
    // token.
    const bool marked = rangeOfUnconfirmedToken(storage, unconfirmedAttributeName()) == range;
    // The characters are checked again because the mark records only a position, not the text that
    // was there.
    const bool whole = typed.size() >= 2 &&
                       attributeForTrigger(typed.front()) == &unconfirmedAttributeName() &&
                       std::none_of(typed.begin(), typed.end(), endsToken);
    // makeToken runs only once all checks have passed, because it creates an attachment in the
    // note and, for hashtags, registers the tag with the account.
    auto token = marked && whole && note ? makeToken(NSUTF8(typed), note) : nullptr;
    // Cleared before the early return and before the edit, so neither a refused word nor the
    // replaced text stays marked.
    storage.setUnconfirmedTokenRange(NSNotFoundRange);
    if (!token)
        return false;
    if (parentAttachment)
        token->setParentAttachment(parentAttachment);
    storage.beginEditing();
    // The attributes come from the trigger character while it is still in the storage, so the
    // token takes on the look of the typed word.
    storage.replaceCharactersInRange(
        range, SVNote::attributedStringForAttachment(*token, storage.attributesAtIndex(range.location)));
    storage.endEditing();
    // The word has shrunk to one attachment character, so {4, 3} is now styled as {4, 1}.
    if (auto styler = storage.styler())
        styler->styleText(storage, NSMakeRange(range.location, 1));
    return true;
}

// ---- Hashtags ----

NSRange SVHashtagController::rangeOfUnconfirmedHashtagInTextStorage(const TTTextStorage& storage) {
    return rangeOfUnconfirmedToken(storage, SVUnconfirmedHashtagAttributeName);
}

void SVHashtagController::checkForHashtagInEditedRange(
    NSRange range, TTTextStorage& storage, const std::shared_ptr<SVNote>& note,
    const std::shared_ptr<NSTextView>& textView, bool allowAutoExplicitHashtag, bool isEndingEditing,
    bool languageHasSpaces, const std::shared_ptr<SVAttachment>& parentAttachment) {
    (void)textView, (void)allowAutoExplicitHashtag, (void)languageHasSpaces;
    // Calls made while typing goes on change nothing; the word stays plain text under its mark.
    if (isEndingEditing)
        (void)confirmTokenInRange(range, storage, note, parentAttachment);
}

std::shared_ptr<SVInlineAttachment> SVHashtagController::makeToken(const std::string& typed,
                                                                   const std::shared_ptr<SVNote>& note) {
    // A text with no standardized content is turned down before any attachment is created.
    const std::string content = SVHashtag::standardizedContentForText(typed);
    if (content.empty())
        return nullptr;
    auto token =
        SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIHashtag, note);
    if (!token)
        return nullptr;
    // The alt text keeps the word as typed, trigger included, while the identifier holds the
    // standardized form.
    token->setAltText(typed);
    token->setTokenContentIdentifier(content);
    // The account knows the hashtag from now on (smart folders and the tag browser list it).
    (void)SVHashtag::hashtagForText(typed, note->account());
    return token;
}

// ---- Mentions ----

NSRange SVMentionsController::rangeOfUnconfirmedMentionInTextStorage(const TTTextStorage& storage) {
    return rangeOfUnconfirmedToken(storage, SVUnconfirmedMentionAttributeName);
}

void SVMentionsController::checkForMentionInEditedRange(
    NSRange range, TTTextStorage& storage, const std::shared_ptr<SVNote>& note,
    const std::shared_ptr<NSTextView>& textView, bool allowAutoExplicitMention, bool isEndingEditing,
    bool languageHasSpaces, const std::shared_ptr<SVAttachment>& parentAttachment) {
    (void)textView, (void)allowAutoExplicitMention, (void)languageHasSpaces;
    if (isEndingEditing)
        (void)confirmTokenInRange(range, storage, note, parentAttachment);
}

std::shared_ptr<SVInlineAttachment> SVMentionsController::makeToken(const std::string& typed,
                                                                    const std::shared_ptr<SVNote>& note) {
    // Mentions name participants of a share, so in a note without one "@" words stay text.
    auto share = sv_serverShareCheckingParent(*note);
    if (!share)
        return nullptr;
    // Dropping one byte removes the "@"; confirmTokenInRange has already made sure that at least
    // one more character follows.
    const std::string name = typed.substr(1);
    for (const auto& participant : sv_nonCurrentUserParticipants(*share)) {
        auto identity = participant ? participant->userIdentity() : nullptr;
        if (!identity || !identity->userRecordID() || !identity->nameComponents())
            continue;
        const std::string given = identity->nameComponents()->givenName.value_or("");
        // The whole given name must match, ignoring case: "@ann" finds "Ann" but not "Anna". The
        // first participant that matches wins.
        if (given.empty() || NSString::caseInsensitiveCompare(given, name) != NSComparisonResult::OrderedSame)
            continue;
        auto token =
            SVInlineAttachment::newInlineAttachmentWithIdentifier({}, kSVInlineAttachmentUTIMention, note);
        if (!token)
            return nullptr;
        // The participant's own spelling replaces the typed one, so "@ann" shows as "@Ann".
        token->setAltText("@" + given);
        token->setTokenContentIdentifier(identity->userRecordID()->recordName);
        return token;
    }
    return nullptr;
}
