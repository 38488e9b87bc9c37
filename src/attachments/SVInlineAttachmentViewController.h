#pragma once
// The controller of an inline token (a mention, a hashtag) in note text: it makes the token's
// view, styles it like the note text at the token's character index (or with author highlights
// while those update), and turns the view's requests to be redrawn or laid out again into
// invalidations of the token's character range. It owns a one-line text system for the token's
// display text.
#include "attachments/SVAbstractAttachmentViewController.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSRange.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include <memory>
#include <optional>

class NSLayoutManager;
class NSTextContainer;
class NSTextStorage;
class SVInlineAttachment;
class SVInlineTextAttachment;

// The interfaces of the inline view (SVInlineAttachmentViewAnimationDelegate, which this
// controller implements, and SVInlineAttachmentViewStyling) are the view's own.
class SVInlineAttachmentViewController : public SVAbstractAttachmentViewController,
                                         public SVInlineAttachmentViewAnimationDelegate,
                                         public SVInlineAttachmentStyleLayout {
public:
    static std::shared_ptr<SVInlineAttachmentViewController>
    make(const std::shared_ptr<SVInlineTextAttachment>& textAttachment, bool forManualRendering,
         const std::shared_ptr<NSLayoutManager>& layoutManager,
         NSUInteger initialCharacterIndex = NSNotFound);
    // Made from an interface file or an archive: refused (an assertion, no controller).
    [[nodiscard]] static std::shared_ptr<SVInlineAttachmentViewController>
    makeWithNibName(const std::string& nibName);
    [[nodiscard]] static std::shared_ptr<SVInlineAttachmentViewController> makeWithCoder();

    bool forManualRendering() const override { return _forManualRendering; }
    void setForManualRendering(bool manual) { _forManualRendering = manual; }
    std::shared_ptr<SVInlineAttachment> attachment() const { return _attachment.lock(); }
    std::shared_ptr<SVInlineTextAttachment> textAttachment();
    void setTextAttachment(const std::shared_ptr<SVInlineTextAttachment>& textAttachment) {
        _textAttachment = textAttachment;
    }
    std::shared_ptr<NSLayoutManager> layoutManager() const { return _layoutManager.lock(); }
    void setLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
        _layoutManager = layoutManager;
    }
    NSUInteger initialCharIndex() const { return _initialCharIndex; }
    void setInitialCharIndex(NSUInteger index) { _initialCharIndex = index; }
    NSRange selectedSearchRange() const { return _selectedSearchRange; }
    void setSelectedSearchRange(NSRange range) { _selectedSearchRange = range; }

    // The display-text system, made on first use (storage → layout manager → container).
    std::shared_ptr<NSTextStorage> displayTextTextStorage();
    std::shared_ptr<NSLayoutManager> displayTextLayoutManager();
    std::shared_ptr<NSTextContainer> displayTextTextContainer();

    void loadView() override;
    // The loaded view; nullptr while it is not loaded (never loads it).
    std::shared_ptr<SVInlineAttachmentView> inlineAttachmentView() const;
    // Sent by the layout manager each time it lays the token out at an index.
    void layoutWithStyleAttributesOfCharacterIndex(NSUInteger index) override;
    void setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) override;
    void updateDisplayTextTextStorage();
    // The token's range in the note text; {NSNotFound, 0} when it is not there.
    NSRange attachmentRange();
    void redrawInlineAttachmentView(const std::shared_ptr<SVInlineAttachmentView>& view) override;
    void relayoutInlineAttachmentView(const std::shared_ptr<SVInlineAttachmentView>& view) override;

    SVInlineAttachmentViewController() = default;

private:
    // The note text; nullptr when the layout manager is gone.
    std::shared_ptr<NSTextStorage> noteTextStorage() const;
    // The token's range within `range` of the note text.
    NSRange findToken(NSRange range) const;
    // The token's range for a redraw or relayout request of `view`: none for another view or a
    // token no longer in the text.
    std::optional<NSRange> tokenRangeForRequestFrom(const std::shared_ptr<SVInlineAttachmentView>& view);

    bool _forManualRendering = false;
    std::weak_ptr<SVInlineAttachment> _attachment;
    std::weak_ptr<SVInlineTextAttachment> _textAttachment;
    std::weak_ptr<NSLayoutManager> _layoutManager;
    NSUInteger _initialCharIndex = NSNotFound;
    NSRange _selectedSearchRange{NSNotFound, 0};
    std::shared_ptr<NSTextContainer> _displayTextTextContainer;
    std::shared_ptr<NSLayoutManager> _displayTextLayoutManager;
    std::shared_ptr<NSTextStorage> _displayTextTextStorage;
};
