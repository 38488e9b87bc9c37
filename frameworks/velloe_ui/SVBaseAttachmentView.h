#pragma once
// The base of the views that show an attachment over its character in note text. The layout
// manager tells it when its text scrolls into and out of the visible area; subclasses load and
// drop what they show there.
#include "appkit/NSView.h"
#include "foundation/NSGeometry.h"
#include <memory>
#include <string>

class NSColor;
class SVAbstractTextAttachment;
class SVAttachment;
class SVTextAttachment;

class SVBaseAttachmentView : public NSView {
public:
    explicit SVBaseAttachmentView(NSRect frame = NSMakeRect(0, 0, 300, 100)) : NSView(frame) {}
    // A view for the text attachment (its store attachment set).
    static std::shared_ptr<SVBaseAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering);
    ~SVBaseAttachmentView() override = default;

    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    // Stores the attachment; a different one calls didChangeAttachment.
    virtual void setAttachment(std::shared_ptr<SVAttachment> attachment);
    std::shared_ptr<SVTextAttachment> textAttachment() const { return _textAttachment.lock(); }
    virtual void setTextAttachment(const std::shared_ptr<SVTextAttachment>& textAttachment) {
        _textAttachment = textAttachment;
    }
    // The identifier of the store attachment of its text attachment ("" without one).
    virtual std::string viewIdentifier() const;

    // The size of the content the layout manager gives it before placing it; a change calls
    // didChangeSize.
    NSSize attachmentContentSize() const { return _attachmentContentSize; }
    void setAttachmentContentSize(NSSize size);
    virtual void didChangeSize() {}
    virtual void didChangeAttachment() {}
    virtual void didChangeMedia() {}

    // Author highlights.
    CGFloat foregroundAlpha() const { return _foregroundAlpha; }
    virtual void setForegroundAlpha(CGFloat alpha);
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    virtual void setHighlightColor(std::shared_ptr<NSColor> color);
    bool isSelected() const { return _selected; }
    virtual void setSelected(bool selected);

    // Visible-range hooks. didScrollIntoVisibleRange marks the content shown;
    // cancelDidScrollIntoVisibleRange answers YES when nothing had been shown yet (nothing to
    // undo); didScrollOutOfVisibleRange marks it dropped.
    virtual void didScrollIntoVisibleRange() { _showsContent = true; }
    virtual bool cancelDidScrollIntoVisibleRange() { return !_showsContent; }
    virtual void didScrollOutOfVisibleRange() { _showsContent = false; }
    bool showsContent() const { return _showsContent; }

    void drawRect(NSRect dirtyRect) override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;

protected:
    // Takes the text attachment (an SVTextAttachment) and its store attachment, as make() does.
    void showTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment);

private:
    std::shared_ptr<SVAttachment> _attachment;
    std::weak_ptr<SVTextAttachment> _textAttachment;
    NSSize _attachmentContentSize{};
    CGFloat _foregroundAlpha = 1;
    std::shared_ptr<NSColor> _highlightColor;
    bool _selected = false;
    bool _showsContent = false;
};
