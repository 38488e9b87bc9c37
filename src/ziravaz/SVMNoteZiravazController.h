#pragma once
// Shows a modern note read-only: the note's text, styled by a text controller, in the note text
// view of the interface file "SVMNoteZiravazController" (a scroll view around an
// SVMacBaseTextView), laid out by a new SVLayoutManager on every update. A locked note (password
// protected and not open in this process) is not shown. The controller is its text view's
// delegate and refuses every edit.
//
// Main thread only.
#include "appkit/NSViewController.h"
#include "appkit/text/NSTextView.h"
#include <memory>
#include <optional>
#include <string>

class SVMacBaseTextView;
class SVNote;
class SVTextController;

class SVMNoteZiravazController : public NSViewController,
                                 public NSTextDelegateShouldBeginEditing,
                                 public NSTextViewDelegateWillDisplayToolTip {
public:
    // init: the text controller is made here; the view loads from the interface file when it is
    // first asked for.
    SVMNoteZiravazController();
    [[nodiscard]] static std::shared_ptr<SVMNoteZiravazController> make() {
        return std::make_shared<SVMNoteZiravazController>();
    }
    ~SVMNoteZiravazController() override;

    std::string nibName() const override;
    // The text view becomes read-only with a clear background and this controller as delegate;
    // then the first update (with no note when the view is loaded before setNote).
    void awakeFromNib() override;

    std::shared_ptr<SVNote> note() const { return _note; }
    // Nothing happens for the note already shown; another note is stored and shown.
    void setNote(const std::shared_ptr<SVNote>& note);

    // The outlet of the interface file.
    std::shared_ptr<SVMacBaseTextView> textView() const { return _textView; }
    void setTextView(const std::shared_ptr<SVMacBaseTextView>& textView) { _textView = textView; }
    std::shared_ptr<SVTextController> textController() const { return _textController; }

    // YES for a password-protected note that is not open in this process; NO without a note.
    bool isNotePasswordProtectedAndLocked() const;
    // Shows the note (or no note) in the text view. A locked note is not shown: the text view
    // stays empty, and the text of a note shown before is taken away.
    void updateTextViewForNote();
    // Gives the text view a new layout manager and text container (as wide as the controller's
    // view, unbounded in height, following the text view's width) over the text the text
    // controller styles for the note, with a 12 x 20 inset.
    void setupTextViewUsingTextController(const std::shared_ptr<SVTextController>& textController,
                                          bool stylingTextUsingSeparateTextStorageForRendering);

    // NSTextViewDelegate: nothing may be typed into a ziravaz.
    bool textShouldBeginEditing(const std::shared_ptr<NSTextView>& textView) override;
    // NSTextViewDelegate: the editor's debug tool tips are not shown; any other as proposed.
    std::optional<std::string> textView(const std::shared_ptr<NSTextView>& textView,
                                        const std::string& willDisplayToolTip,
                                        NSUInteger forCharacterAtIndex) override;

private:
    // The new layout manager and container over the text the text controller styles for `note`.
    void installTextView(const std::shared_ptr<SVNote>& note,
                         const std::shared_ptr<SVTextController>& textController,
                         bool stylingTextUsingSeparateTextStorageForRendering);

    std::shared_ptr<SVNote> _note;
    std::shared_ptr<SVMacBaseTextView> _textView;
    std::shared_ptr<SVTextController> _textController;
};

// The text container inset of the note text view in a ziravaz: 12 points left and right, 20 top
// and bottom.
inline constexpr CGFloat kSVMNoteZiravazTextContainerInsetWidth = 12.0;
inline constexpr CGFloat kSVMNoteZiravazTextContainerInsetHeight = 20.0;
