#pragma once
// The note editor's mention controller: confirms a mention still being typed as a mention token
// of a participant of the note's share (other than the current user) whose given name, or given
// and family name, it spells (case aside).
#include "velloe_ui/SVInlineTokenController.h"

class NSTextView;

class SVMentionsController final : public SVInlineTokenController {
public:
    static NSRange rangeOfUnconfirmedMentionInTextStorage(const TTTextStorage& storage);
    // With `isEndingEditing`, confirms the mention in `range`; while typing nothing more is done
    // here (the text controller keeps the mark).
    void checkForMentionInEditedRange(NSRange range, TTTextStorage& storage,
                                      const std::shared_ptr<SVNote>& note,
                                      const std::shared_ptr<NSTextView>& textView,
                                      bool allowAutoExplicitMention, bool isEndingEditing,
                                      bool languageHasSpaces,
                                      const std::shared_ptr<SVAttachment>& parentAttachment);

protected:
    const std::string& unconfirmedAttributeName() const override { return SVUnconfirmedMentionAttributeName; }
    std::shared_ptr<SVInlineAttachment> makeToken(const std::string& typed,
                                                  const std::shared_ptr<SVNote>& note) override;
};
