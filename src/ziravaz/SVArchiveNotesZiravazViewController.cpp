/*
 * Pages through the notes of an archive, one at a time. A new archive or a button press ends in
 * setCurrentNoteIndex, which stops the note shown so far, starts the next one and asks for layout.
 * What is visible changes in viewWillLayout, which reads the current note's state from the
 * ziravazer; the completion callback therefore only asks for another layout pass. The index is
 * empty when there is no note to show, and canShowPreviousNote and canShowNextNote guard each
 * step.
 */
#include "ziravaz/SVArchiveNotesZiravazViewController.h"

#include "appkit/NSButton.h"
#include "appkit/NSNib.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSTextField.h"
#include "appkit/NSView.h"
#include "foundation/NSBundle.h"
#include "foundation/NSStringFormat.h"
#include "velloe_shared/SVNote.h"
#include "ziravaz/SVMNoteZiravazController.h"

namespace {

constexpr CGFloat kHeaderHeight = 56;
constexpr CGFloat kButtonWidth = 32;
constexpr CGFloat kMargin = 12;

// The key doubles as the fallback text, both for a missing translation and for a missing bundle.
std::string localized(std::string_view key) {
    auto bundle = NSBundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(key, key, "") : std::string(key);
}

// Builds the interface in code and fills the owner's outlets. An owner of another class makes the
// builder fail. Apart from the root, the views get no frames here; layoutOutlets places them.
const NSNibRegistration
    nibRegistration(kSVArchiveNotesZiravazViewControllerNibName, [](NSNibBuilderContext& c) {
        auto owner = c.ownerAs<SVArchiveNotesZiravazViewController>();
        if (!owner)
            return false;
        auto root = c.addTopLevel(std::make_shared<NSView>(NSMakeRect(0, 0, 640, 800)));
        auto label = [&](const std::string& text) {
            auto field = c.add(NSTextField::labelWithString(text));
            root->addSubview(field);
            return field;
        };
        owner->titleLabel = label("");
        owner->subtitleLabel = label("");
        // The owner keeps the buttons through its outlets, so a strong reference in their actions
        // would form a cycle and keep the controller alive.
        std::weak_ptr<SVArchiveNotesZiravazViewController> weakOwner = owner;
        auto button = [&](const std::string& title, const std::string& selector, bool next) {
            auto made = c.add(std::make_shared<NSButton>());
            made->setTitle(title);
            made->setAction(NSSelector(selector, [weakOwner, next](const id&) {
                if (auto strong = weakOwner.lock())
                    next ? strong->showNextNote() : strong->showPreviousNote();
            }));
            root->addSubview(made);
            return made;
        };
        owner->previousNoteButton = button("<", "showPreviousNoteButtonClickedWithSender:", false);
        owner->nextNoteButton = button(">", "showNextNoteButtonClickedWithSender:", true);
        owner->contentView = c.add(std::make_shared<NSView>());
        root->addSubview(owner->contentView);
        owner->progressIndicator = c.add(std::make_shared<NSProgressIndicator>());
        owner->progressIndicator->setStyle(NSProgressIndicatorStyle::Spinning);
        owner->progressIndicator->setDisplayedWhenStopped(false);
        root->addSubview(owner->progressIndicator);
        owner->errorContentView = c.add(std::make_shared<NSView>());
        root->addSubview(owner->errorContentView);
        owner->errorTitleLabel = c.add(NSTextField::labelWithString(""));
        owner->errorDescriptionLabel = c.add(NSTextField::labelWithString(""));
        owner->errorContentView->addSubview(owner->errorTitleLabel);
        owner->errorContentView->addSubview(owner->errorDescriptionLabel);
        owner->setView(root);
        return true;
    });

} // namespace

// Call this before an archive is to be shown through the registered factories. The first closure
// opens the archive and reports failure through `error`; the second makes a controller that still
// needs setArchiveNotesZiravazer.
void SVArchiveNotesZiravazRegister() {
    SVArchiveZiravazFactories factories;
    factories.makeZiravazer = [](const NSURL& url, std::shared_ptr<NSError>& error) {
        return SVArchiveNotesZiravazer::initForArchiveAt(url, &error);
    };
    factories.makeViewController = []() -> std::shared_ptr<NSViewController> {
        return SVArchiveNotesZiravazViewController::make();
    };
    SVRegisterArchiveZiravazFactories(std::move(factories));
}

void SVArchiveNotesZiravazViewController::setArchiveNotesZiravazer(
    const std::shared_ptr<SVArchiveNotesZiravazer>& ziravazer) {
    _ziravazer = ziravazer;
    // A missing or empty archive gives no index, which updateContent turns into the empty-archive
    // message.
    setCurrentNoteIndex(_ziravazer && !_ziravazer->notes().empty() ? std::optional<size_t>(0) : std::nullopt);
}

void SVArchiveNotesZiravazViewController::setIsDoneButtonHidden(bool hidden) {
    _doneButtonHidden = hidden;
    markNeedsLayout();
}

bool SVArchiveNotesZiravazViewController::canShowPreviousNote() const {
    return _ziravazer && _currentNoteIndex && *_currentNoteIndex >= 1 && !_ziravazer->notes().empty();
}

// Adding 1 to the index avoids subtracting from an unsigned size, which would wrap at 0. With
// three notes, indexes 0 and 1 allow a step and 2 does not.
bool SVArchiveNotesZiravazViewController::canShowNextNote() const {
    return _ziravazer && _currentNoteIndex && !_ziravazer->notes().empty() &&
           *_currentNoteIndex + 1 < _ziravazer->notes().size();
}

void SVArchiveNotesZiravazViewController::showPreviousNote() {
    if (canShowPreviousNote())
        setCurrentNoteIndex(*_currentNoteIndex - 1);
}

void SVArchiveNotesZiravazViewController::showNextNote() {
    if (canShowNextNote())
        setCurrentNoteIndex(*_currentNoteIndex + 1);
}

// Checks the index against the archive now held, so callers can pass the result to the ziravazer
// without a range check of their own.
std::optional<SVArchiveNotesZiravazer::Note> SVArchiveNotesZiravazViewController::currentNote() const {
    if (!_ziravazer || !_currentNoteIndex || *_currentNoteIndex >= _ziravazer->notes().size())
        return std::nullopt;
    return _ziravazer->notes()[*_currentNoteIndex];
}

// Having no note counts as settled, since nothing is left to wait for; closed and opening do not.
bool SVArchiveNotesZiravazViewController::isCurrentNoteSettled() const {
    auto note = currentNote();
    if (!note)
        return true;
    auto state = _ziravazer->stateOf(*note).state;
    return state == SVArchiveNotesZiravazer::State::opened || state == SVArchiveNotesZiravazer::State::failed;
}

// view() loads the view if needed, unlike viewIfLoaded(), so choosing a note can trigger the
// interface's loading and viewDidLoad.
void SVArchiveNotesZiravazViewController::markNeedsLayout() {
    if (auto root = view())
        root->setNeedsLayout(true);
}

// currentNote() depends on the index, so the note being left must be stopped before the index
// changes. Uses shared_from_this() once a note is chosen, so the controller must be owned by a
// shared_ptr by then.
void SVArchiveNotesZiravazViewController::setCurrentNoteIndex(std::optional<size_t> index) {
    if (auto note = currentNote())
        _ziravazer->stopZiravazing(*note);
    _currentNoteIndex = index;
    // Needed also without a new note, so that the old one is cleared from the view.
    markNeedsLayout();
    if (auto note = currentNote()) {
        // The completion may run after the controller is gone, and a strong reference would keep
        // it alive until then.
        std::weak_ptr<SVArchiveNotesZiravazViewController> weakSelf =
            std::static_pointer_cast<SVArchiveNotesZiravazViewController>(shared_from_this());
        (void)_ziravazer->startZiravazing(*note,
                                          [weakSelf](std::shared_ptr<SVNote>, std::shared_ptr<NSError>) {
                                              // Note and error are ignored here because
                                              // updateContent asks the ziravazer for both.
                                              if (auto strong = weakSelf.lock())
                                                  strong->markNeedsLayout();
                                          });
        // Asks again after the start, so that a layout pass sees the state that starting the note
        // left behind.
        markNeedsLayout();
    }
}

void SVArchiveNotesZiravazViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    if (auto root = viewIfLoaded())
        root->setWantsLayer(true);
    // Both stay hidden until the first layout pass decides which of them to show.
    if (progressIndicator)
        progressIndicator->setHidden(true);
    if (errorContentView)
        errorContentView->setHidden(true);
}

// Frames come first, because updateContent sizes a newly embedded note to the content view's
// bounds.
void SVArchiveNotesZiravazViewController::viewWillLayout() {
    layoutOutlets();
    updateLabelsAndButtons();
    updateContent();
    NSViewController::viewWillLayout();
}

void SVArchiveNotesZiravazViewController::layoutOutlets() {
    // The title label stands for all outlets: the interface builder sets them together, and the
    // rest are used below without a check.
    auto root = viewIfLoaded();
    if (!root || !titleLabel)
        return;
    const NSRect bounds = root->bounds();
    const CGFloat width = bounds.size.width;
    // Leaves room on both sides for a button and two margins. At width 640 the text is 640 - 2 *
    // 56 = 528 wide, from x 56 to 584, and the next button starts at 596. Below 112 the width
    // stays at 0 instead of going negative.
    const CGFloat textWidth = std::max<CGFloat>(0, width - 2 * (kButtonWidth + 2 * kMargin));
    previousNoteButton->setFrame(NSMakeRect(kMargin, kMargin, kButtonWidth, kButtonWidth));
    nextNoteButton->setFrame(NSMakeRect(std::max<CGFloat>(0, width - kMargin - kButtonWidth), kMargin,
                                        kButtonWidth, kButtonWidth));
    titleLabel->setFrame(NSMakeRect(kButtonWidth + 2 * kMargin, 6, textWidth, 24));
    subtitleLabel->setFrame(NSMakeRect(kButtonWidth + 2 * kMargin, 30, textWidth, 20));
    // Note and error share the area beyond the header's 56 points; a height of 800 leaves 744.
    const NSRect content =
        NSMakeRect(0, kHeaderHeight, width, std::max<CGFloat>(0, bounds.size.height - kHeaderHeight));
    contentView->setFrame(content);
    errorContentView->setFrame(content);
    errorTitleLabel->setFrame(NSMakeRect(kMargin, kMargin, std::max<CGFloat>(0, width - 2 * kMargin), 24));
    errorDescriptionLabel->setFrame(
        NSMakeRect(kMargin, kMargin + 28, std::max<CGFloat>(0, width - 2 * kMargin), 40));
    progressIndicator->setFrame(
        NSMakeRect(std::max<CGFloat>(0, (width - 32) / 2), content.origin.y + 40, 32, 32));
    // The embedded note follows its content view.
    if (_noteZiravazController)
        if (auto noteView = _noteZiravazController->viewIfLoaded())
            noteView->setFrame(contentView->bounds());
}

void SVArchiveNotesZiravazViewController::updateLabelsAndButtons() {
    if (!titleLabel)
        return;
    auto note = currentNote();
    titleLabel->setStringValue(note && note->title ? *note->title : "");
    // The index counts from 0 and the label from 1: index 0 of three notes reads "1 of 3". A
    // translated format must keep position and total in this order.
    if (_ziravazer && _currentNoteIndex)
        subtitleLabel->setStringValue(NSStringWithFormat(localized("%d of %d"),
                                                         static_cast<int64_t>(*_currentNoteIndex + 1),
                                                         static_cast<int64_t>(_ziravazer->notes().size())));
    else
        subtitleLabel->setStringValue("");
    previousNoteButton->setEnabled(canShowPreviousNote());
    nextNoteButton->setEnabled(canShowNextNote());
}

void SVArchiveNotesZiravazViewController::showProgress(bool shown) {
    if (!progressIndicator)
        return;
    progressIndicator->setHidden(!shown);
    auto self = shared_from_this();
    if (shown)
        progressIndicator->startAnimation(self);
    else
        progressIndicator->stopAnimation(self);
}

// Only shows the message. Hiding it again, stopping the progress indicator and removing the note
// are left to updateContent.
void SVArchiveNotesZiravazViewController::showError(const std::string& title,
                                                    const std::string& description) {
    if (!errorContentView)
        return;
    errorContentView->setHidden(false);
    errorTitleLabel->setStringValue(title);
    errorDescriptionLabel->setStringValue(description);
}

// Runs on every layout pass, and the views keep what an earlier pass set. Each branch therefore
// settles all three parts: embedded note, progress and error.
void SVArchiveNotesZiravazViewController::updateContent() {
    if (!contentView)
        return;
    auto note = currentNote();
    if (!note) {
        showNoteZiravaz(nullptr);
        showProgress(false);
        showError(localized("Empty Velloe Archive"), localized("There is nothing to ziravaz."));
        return;
    }
    auto state = _ziravazer->stateOf(*note);
    switch (state.state) {
    // A closed note looks the same as one being opened, so a pass that comes before the opening
    // has begun shows progress and no error.
    case SVArchiveNotesZiravazer::State::opening:
    case SVArchiveNotesZiravazer::State::closed:
        showNoteZiravaz(nullptr);
        showProgress(true);
        errorContentView->setHidden(true);
        break;
    case SVArchiveNotesZiravazer::State::opened:
        showNoteZiravaz(state.note);
        showProgress(false);
        errorContentView->setHidden(true);
        break;
    case SVArchiveNotesZiravazer::State::failed:
        showNoteZiravaz(nullptr);
        showProgress(false);
        // A failure without an error object still shows the title, with an empty description.
        showError(localized("Cannot Ziravaz Note"), state.error ? state.error->localizedDescription() : "");
        break;
    }
}

// Keeps the embedded controller while the note is the same object, so repeated layout passes do
// not rebuild it. Another note, or null, first takes the old controller and its view out; null
// then leaves the content view without one.
void SVArchiveNotesZiravazViewController::showNoteZiravaz(const std::shared_ptr<SVNote>& note) {
    if (_noteZiravazController && _noteZiravazController->note() != note) {
        _noteZiravazController->removeFromParentViewController();
        if (auto noteView = _noteZiravazController->viewIfLoaded())
            noteView->removeFromSuperview();
        _noteZiravazController = nullptr;
    }
    // A controller still held at this point already shows this note.
    if (!note || _noteZiravazController)
        return;
    auto controller = SVMNoteZiravazController::make();
    // The controller joins as a child and its view is loaded and placed before it receives the
    // note. It is stored last; from then on layoutOutlets resizes its view with the content view.
    addChildViewController(controller);
    if (auto noteView = controller->view()) {
        contentView->addSubview(noteView);
        noteView->setFrame(contentView->bounds());
    }
    controller->setNote(note);
    _noteZiravazController = controller;
}
