#pragma once
// The note editor's hashtag controller: confirms a hashtag still being typed as a hashtag token
// of the note, whose account then knows the hashtag.
#include "velloe_ui/SVInlineTokenController.h"

class NSTextView;

class SVHashtagController final : public SVInlineTokenController {
public:
    static NSRange rangeOfUnconfirmedHashtagInTextStorage(const TTTextStorage& storage);
    // With `isEndingEditing`, confirms the hashtag in `range`; while typing nothing more is done
    // here (the text controller keeps the mark).
    void checkForHashtagInEditedRange(NSRange range, TTTextStorage& storage,
                                      const std::shared_ptr<SVNote>& note,
                                      const std::shared_ptr<NSTextView>& textView,
                                      bool allowAutoExplicitHashtag, bool isEndingEditing,
                                      bool languageHasSpaces,
                                      const std::shared_ptr<SVAttachment>& parentAttachment);

protected:
    const std::string& unconfirmedAttributeName() const override { return SVUnconfirmedHashtagAttributeName; }
    std::shared_ptr<SVInlineAttachment> makeToken(const std::string& typed,
                                                  const std::shared_ptr<SVNote>& note) override;
};
