#pragma once
// The date line above a note in the editor: a label with the date text and, for a locked note, a
// lock icon before it. Loaded from its interface file (newDateView). It is the date formatter
// controller's delegate, toggles the date on a click or an accessibility press, follows the text's
// zoom up to kDateViewMaxZoomFactor and is one static-text accessibility element.
#include "appkit/NSView.h"
#include "editor/SVNoteDateFormatterController.h"
#include "velloe_ui/SVMZoomController.h"
#include <memory>

class NSLayoutConstraint;
class NSTextField;
class SVNote;
class SVNoteEditorIconImageView;

// The largest zoom factor the date line and the compatibility banner follow.
inline constexpr CGFloat kDateViewMaxZoomFactor = 1.7;

class SVMNoteEditorDateView : public NSView,
                              public SVNoteDateFormatterControllerDelegate,
                              public SVMZoomableAttachmentView {
public:
    explicit SVMNoteEditorDateView(NSRect frame = {}) : NSView(frame) {}
    ~SVMNoteEditorDateView() override;
    // Loads the interface file "SVMNoteEditorDateView" and answers its date view (its autoresizing
    // mask not turned into constraints, its icon out of the accessibility tree); nullptr, with an
    // assertion report, when the file holds none.
    static std::shared_ptr<SVMNoteEditorDateView> newDateView();
    // Registers the interface file (done once at start-up; again after it was taken away).
    static bool registerInterfaceFile();
    static CGFloat dateViewLabelAlpha() { return 0.8; }

    void awakeFromNib() override;
    std::shared_ptr<SVNote> note() const { return _note; }
    // Hides the view exactly when the note is nil.
    void setNote(const std::shared_ptr<SVNote>& note);
    // Sets the controller's note again (observation renewed, a toggle cleared).
    void reset();
    void update();
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;

    // Outlets.
    std::shared_ptr<NSTextField> dateLabel() const { return _dateLabel.lock(); }
    void setDateLabel(const std::shared_ptr<NSTextField>& label) { _dateLabel = label; }
    std::shared_ptr<SVNoteEditorIconImageView> imageView() const { return _imageView.lock(); }
    void setImageView(const std::shared_ptr<SVNoteEditorIconImageView>& view) { _imageView = view; }
    std::shared_ptr<NSLayoutConstraint> iconZeroWidthConstraint() const {
        return _iconZeroWidthConstraint.lock();
    }
    void setIconZeroWidthConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
        _iconZeroWidthConstraint = constraint;
    }
    SVNoteDateFormatterController* formatterController() const { return _formatterController.get(); }

    // SVNoteDateFormatterControllerDelegate
    void formatterTextDidChange(SVNoteDateFormatterController& formatter, const std::string& text) override;
    void formatterIconHiddenDidChange(SVNoteDateFormatterController& formatter, bool hidden) override;
    void formatterIconImageDidChange(SVNoteDateFormatterController& formatter,
                                     const std::shared_ptr<NSImage>& image) override;
    void setAccessibilityHelp(const std::string& hint) override { NSView::setAccessibilityHelp(hint); }

    // Zoom: the label's font follows min(zoom, 1.7); the icon redraws at the new scale.
    std::shared_ptr<SVMZoomController> zoomController() const override { return _zoomController; }
    void setZoomController(const std::shared_ptr<SVMZoomController>& zoomController) override;
    void hostViewDidZoom() override { hostViewDidZoom(_zoomController); }
    void hostViewDidZoom(const std::shared_ptr<SVMZoomController>& zoomController);

    // Accessibility: one static text, "<date>[, Locked Note]"; a press toggles the date.
    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityRole() const override;
    NSAny accessibilityValue() const override;
    id accessibilityParent() const override;
    bool accessibilityPerformPress() override;

    // Fits the label and the icon.
    NSSize intrinsicContentSize() const override;

private:
    std::shared_ptr<SVMZoomController> _zoomController;
    std::shared_ptr<SVNote> _note;
    std::weak_ptr<NSTextField> _dateLabel;
    std::weak_ptr<SVNoteEditorIconImageView> _imageView;
    std::weak_ptr<NSLayoutConstraint> _iconZeroWidthConstraint;
    std::unique_ptr<SVNoteDateFormatterController> _formatterController;
};

// The accessibility parent of a view above the editor's text: the view of the editor controller
// of the nearest enclosing editor text view (the text view itself when its controller has no
// view); nullptr outside an editor.
id SVMNoteEditorAccessibilityParent(const NSView& view);
