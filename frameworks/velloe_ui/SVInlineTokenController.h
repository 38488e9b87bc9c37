#pragma once
// What the hashtag and mention controllers share: a hashtag or mention still being typed is
// kept by the note's text storage as unconfirmed (the text controller notes the word being
// typed that starts with "#" or "@"); when editing ends, the controller turns that range into a
// token of the note, or, when it names nothing, leaves it as the text it is.
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <memory>
#include <string>

class SVAttachment;
class SVInlineAttachment;
class SVNote;
class TTTextStorage;

// The names of the two kinds of unconfirmed token.
extern const std::string SVUnconfirmedHashtagAttributeName;
extern const std::string SVUnconfirmedMentionAttributeName;

// Notes the word that ends at `end` as an unconfirmed hashtag or mention when it starts with "#"
// or "@", or that no token is being typed. Costs the length of the word, not of the text.
void SVMarkUnconfirmedTokenBeingTyped(TTTextStorage& storage, NSUInteger end);

class SVInlineTokenController : public NSObject {
public:
    // Turns `range` of the storage into a token of the note when it still holds a token being
    // typed (marked, the trigger, then characters up to a space); a text that names nothing
    // stays as it is, without its mark. YES when a token replaced the text.
    bool confirmTokenInRange(NSRange range, TTTextStorage& storage, const std::shared_ptr<SVNote>& note,
                             const std::shared_ptr<SVAttachment>& parentAttachment);

protected:
    // The storage's unconfirmed token when it is of this kind; {NSNotFound, 0} otherwise.
    static NSRange rangeOfUnconfirmedToken(const TTTextStorage& storage, const std::string& attributeName);
    virtual const std::string& unconfirmedAttributeName() const = 0;
    // The token of the note for the typed text (its trigger included); nullptr when it names
    // nothing.
    virtual std::shared_ptr<SVInlineAttachment> makeToken(const std::string& typed,
                                                          const std::shared_ptr<SVNote>& note) = 0;
};
