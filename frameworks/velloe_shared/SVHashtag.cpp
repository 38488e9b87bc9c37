/*
 * Finds, makes and retires the hashtags of one account, all keyed by standardized content. Lookups
 * fetch the account's hashtags and scan them, so each call costs a fetch. Making a hashtag looks
 * for an existing one first, marked or not, and cleanup narrows a list of candidates by smart
 * folders and then by note texts before marking what remains. None of these methods saves the
 * context itself.
 */
#include "velloe_shared/SVHashtag.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVOrganizingStoreKeys.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>
#include <cctype>

namespace OrgKey = SVOrganizingStoreKey;

// Spaces go first, so that a "#" behind them is at the front when the signs are stripped: "
// ##Work " gives "work". Text of only spaces or only "#" gives an empty string, which
// hashtagForText refuses.
std::string SVHashtag::standardizedContentForText(const std::string& text) {
    size_t begin = 0, end = text.size();
    // The cast matters: std::isspace is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    while (begin < end && text[begin] == '#')
        ++begin;
    return NSString::lowercaseString(std::string_view(text).substr(begin, end - begin));
}

// Hashtags are tied to their account by the stored identifier. A null account, or one without a
// context, gives an empty list.
std::vector<std::shared_ptr<SVHashtag>>
SVHashtag::hashtagsOfAccount(const std::shared_ptr<SVAccount>& account) {
    auto context = account ? account->managedObjectContext() : nullptr;
    if (!context)
        return {};
    return SVStoreSupport::fetchAs<SVHashtag>(
        *context, kSVHashtagEntityName,
        NSPredicate::keyPathEquals(OrgKey::accountIdentifier, NSAny(account->identifier())));
}

// The content is compared exactly as passed, so the caller must standardize it first; "#Work"
// would not find "work". The first match wins.
std::shared_ptr<SVHashtag>
SVHashtag::hashtagWithStandardizedContent(const std::string& standardizedContent, bool onlyVisible,
                                          const std::shared_ptr<SVAccount>& account) {
    for (auto& hashtag : hashtagsOfAccount(account)) {
        if (hashtag->standardizedContent() != standardizedContent)
            continue;
        if (onlyVisible && hashtag->markedForDeletion())
            continue;
        return hashtag;
    }
    return nullptr;
}

std::shared_ptr<SVHashtag> SVHashtag::hashtagForText(const std::string& text,
                                                     const std::shared_ptr<SVAccount>& account) {
    auto content = standardizedContentForText(text);
    auto context = account ? account->managedObjectContext() : nullptr;
    if (content.empty() || !context)
        return nullptr;
    // Marked hashtags are included here, so that a tag coming back into use revives its old object
    // instead of gaining a second one with the same content. A found hashtag keeps its first
    // display text: asking for "#WORK" after "#Work" leaves "#Work".
    if (auto found = hashtagWithStandardizedContent(content, false, account)) {
        if (found->markedForDeletion())
            found->unmarkForDeletion();
        return found;
    }
    auto hashtag = context->insertNewObject<SVHashtag>(kSVHashtagEntityName);
    if (!hashtag)
        return nullptr;
    hashtag->setValue(content, OrgKey::standardizedContent);
    hashtag->setValue(text, OrgKey::displayText);
    hashtag->setValue(account->identifier(), OrgKey::accountIdentifier);
    return hashtag;
}

// A missing value reads as an empty string, here and in the two getters below.
std::string SVHashtag::standardizedContent() const {
    return stringValueForKey(OrgKey::standardizedContent).value_or("");
}

std::string SVHashtag::displayText() const {
    return stringValueForKey(OrgKey::displayText).value_or("");
}

std::string SVHashtag::accountIdentifier() const {
    return stringValueForKey(OrgKey::accountIdentifier).value_or("");
}

namespace {

// Whether the text holds "#content" as a word (case-insensitively).
bool textHoldsTag(const std::string& lowercasedText, const std::string& content) {
    const std::string tag = "#" + content;
    // A hit inside a longer tag does not end the search: for "work" in "#workshop #work" the first
    // hit is followed by "s", and the second, at the end of the text, counts.
    for (size_t at = lowercasedText.find(tag); at != std::string::npos;
         at = lowercasedText.find(tag, at + 1)) {
        size_t after = at + tag.size();
        unsigned char next =
            after < lowercasedText.size() ? static_cast<unsigned char>(lowercasedText[after]) : ' ';
        if (!std::isalnum(next) && next != '_')
            return true;
    }
    return false;
}

} // namespace

void SVHashtag::deleteUnusedHashtagsWithStandardizedContent(const std::shared_ptr<SVAccount>& account,
                                                            const std::vector<std::string>& contents) {
    if (!account)
        return;
    // Contents with no visible hashtag drop out here, so the folders and notes are not read when
    // there is nothing to mark.
    std::vector<std::string> candidates;
    for (auto& content : contents) {
        if (hashtagWithStandardizedContent(content, true, account))
            candidates.push_back(content);
    }
    if (candidates.empty())
        return;
    // Still named by another smart folder of the account?
    for (auto& folder : account->folders()) {
        // A folder below a deleted one counts as deleted too, so its query keeps no hashtag alive.
        if (!folder->isSmartFolder() || folder->isMarkedForDeletionIncludingAncestors())
            continue;
        for (auto& used : smartFolderTagIdentifiers(*folder))
            std::erase(candidates, used);
    }
    // Still written in a note?
    for (auto& note : account->notes()) {
        // Reading and lowercasing note texts is the long part, so it stops once every candidate
        // has been found in use.
        if (candidates.empty())
            break;
        if (!note->isVisible() || note->isPasswordProtected())
            continue;
        const std::string text = NSString::lowercaseString(note->plainText());
        std::erase_if(candidates, [&](const std::string& content) { return textHoldsTag(text, content); });
    }
    for (auto& content : candidates) {
        // Candidates are only strings, so the object is looked up again; a content listed twice
        // does no harm, since a hashtag already marked is passed over.
        if (auto hashtag = hashtagWithStandardizedContent(content, true, account))
            hashtag->markForDeletion();
    }
}

// The constants SVHashtag.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVHashtagEntityName = "SVHashtag";
