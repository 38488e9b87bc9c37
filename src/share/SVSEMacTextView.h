#pragma once
// The two text views of the share sheet, for text before and after the shared items. Command-
// Return saves (the delegate is told, nothing is inserted); the enclosing scroll view's height
// constraint follows the height of the text, so the sheet grows with it rather than the view
// scrolling; while the text is empty the view may show a placeholder ("Add text to your note…").
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSScrollView.h"
#include "appkit/text/NSTextView.h"
#include <memory>
#include <optional>
#include <string>
#include <utility>

class SVSEMacTextView;

class SVSEMacTextViewDelegate {
public:
    virtual ~SVSEMacTextViewDelegate() = default;
    // Command-Return was pressed in the text view.
    virtual void commandEnterPressed(const std::shared_ptr<SVSEMacTextView>& textView) = 0;
};

// textView:doCommandBySelector: of the text view's delegate: YES when the delegate handled the
// command (the text view then does nothing more with it).
class SVSETextViewDoCommandBySelectorDelegate {
public:
    virtual ~SVSETextViewDoCommandBySelectorDelegate() = default;
    virtual bool textView(const std::shared_ptr<NSTextView>& textView,
                          const std::string& doCommandBySelector) = 0;
};

class SVSEMacTextView : public NSTextView {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVSEMacTextView(MakeKey, Args&&... args) : SVSEMacTextView(std::forward<Args>(args)...) {}

private:
    explicit SVSEMacTextView(NSRect frame = {}) : NSTextView(frame) {}

public:
    [[nodiscard]] static std::shared_ptr<SVSEMacTextView> make(NSRect frame = {});

    bool showsPlaceholderText() const { return _showsPlaceholderText; }
    void setShowsPlaceholderText(bool shows);
    std::shared_ptr<SVSEMacTextViewDelegate> shareSheetTextViewDelegate() const {
        return _shareSheetDelegate.lock();
    }
    void setShareSheetTextViewDelegate(const std::shared_ptr<SVSEMacTextViewDelegate>& delegate) {
        _shareSheetDelegate = delegate;
    }
    std::shared_ptr<NSLayoutConstraint> enclosingScrollViewHeightConstraint() const {
        return _heightConstraint;
    }
    void setEnclosingScrollViewHeightConstraint(std::shared_ptr<NSLayoutConstraint> constraint) {
        _heightConstraint = std::move(constraint);
    }

    // The height constraint of the enclosing scroll view takes the height of the whole text laid
    // out at the scroll view's width.
    void adjustHeightConstraintIfNecessary();
    // The height of a text laid out at a width without padding (boundingRectWithSize).
    static CGFloat heightOfText(const NSAttributedString& text, CGFloat width);
    // The bounding rectangle of the glyphs of a text view's first selected range, in the view's
    // coordinates.
    static NSRect firstSelectionRect(NSTextView& textView);

    // The placeholder's text once it was drawn (nullopt before): what assistive technologies read
    // as help.
    std::optional<std::string> placeholderString() const;
    // Whether the last drawing showed the placeholder.
    bool isShowingPlaceholder() const { return _drewPlaceholder; }

    void keyDown(const std::shared_ptr<NSEvent>& event) override;
    void doCommandBySelector(const std::string& selector) override;
    void drawRect(NSRect dirtyRect) override;
    // Items whose action is changeLayoutOrientation: are refused.
    [[nodiscard]] bool validateUserInterfaceItemAction(const std::string& action) const;
    std::string accessibilityHelp() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

private:
    struct PlaceholderCell {
        std::string stringValue;
        std::shared_ptr<NSColor> textColor;
        bool shouldNotClipToBounds = false;
    };
    bool _showsPlaceholderText = false;
    std::weak_ptr<SVSEMacTextViewDelegate> _shareSheetDelegate;
    std::shared_ptr<NSLayoutConstraint> _heightConstraint;
    std::unique_ptr<PlaceholderCell> _placeholderCell;
    bool _drewPlaceholder = false;
};

// The scroll view around a sheet text view: wheel events go on to the next responder, so that
// scrolling over a text view scrolls the sheet around it. Its height in a stack is the largest of
// its equal and at-least height constraints.
class SVSEMacTextViewScrollView : public NSScrollView {
public:
    explicit SVSEMacTextViewScrollView(NSRect frame = {}) : NSScrollView(frame) {}
    [[nodiscard]] static std::shared_ptr<SVSEMacTextViewScrollView> make(NSRect frame = {}) {
        return std::make_shared<SVSEMacTextViewScrollView>(frame);
    }
    void scrollWheel(const std::shared_ptr<NSEvent>& event) override;
    NSSize fittingSize() const override;
};
