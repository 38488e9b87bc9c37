/*
 * Keeps the line at the top of a text view as an anchor while the text changes, and turns it back
 * into a scroll position. A merge's begin notification leads to clamp, which measures the view and
 * stores index, offset factor and fragment height under _mutex; its end notification leads to
 * releaseStep, at once or after the delay. In between, edits before the anchor shift the index on
 * the main queue, and clampedYValue combines the stored values with the present layout. A separate
 * count of user saves makes the begin handler skip the clamp.
 */
#include "editor/SVSharedScrollClampingController.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "coredata/NSManagedObjectID.h"
#include "editor/SVMacTextView.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/Dispatch.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_ui/TTTextStorage.h"
#include "velloe_ui/TTTextStorageScrollClamping.h"
#include <algorithm>

std::shared_ptr<SVSharedScrollClampingController>
SVSharedScrollClampingController::make(const std::shared_ptr<SVMacTextView>& textView,
                                       bool listensToMergeNotifications, double clampingTurnOffDelay) {
    auto controller =
        std::make_shared<SVSharedScrollClampingController>(MakeKey{}, textView, clampingTurnOffDelay);
    // Registration needs a shared pointer to the controller, so it waits until make_shared has
    // returned instead of running in the constructor.
    controller->startObserving(listensToMergeNotifications);
    return controller;
}

// A negative or NaN delay fails the comparison and becomes 0, which makes unclampWithMergeUpdates
// release at once.
SVSharedScrollClampingController::SVSharedScrollClampingController(
    const std::shared_ptr<SVMacTextView>& textView, double clampingTurnOffDelay)
    : _textView(textView), _turnOffDelay(clampingTurnOffDelay > 0 ? clampingTurnOffDelay : 0) {
}

SVSharedScrollClampingController::~SVSharedScrollClampingController() {
    // The cast goes through NSObject because the address of the base part may differ from that of
    // the whole object, and removal has to name the observer by the same address.
    NSNotificationCenter::defaultCenter()->removeObserver(
        static_cast<const void*>(static_cast<NSObject*>(this)));
}

void SVSharedScrollClampingController::startObserving(bool listensToMergeNotifications) {
    auto center = NSNotificationCenter::defaultCenter();
    auto me = self<SVSharedScrollClampingController>();
    // The centre holds the controller weakly and keeps it alive while a handler runs.
    auto observe = [&](const NSNotificationName& name,
                       void (SVSharedScrollClampingController::*handler)(const NSNotification&)) {
        // The block captures a plain this: a shared pointer here would keep the controller alive
        // for as long as the block is stored. The empty object means no filter by sender, so each
        // handler checks the sender itself.
        center->addObserver(me, name, NSAny(), [this, handler](const NSNotification& notification) {
            (this->*handler)(notification);
        });
    };
    if (listensToMergeNotifications) {
        observe(SVNoteMergeRelatedOperationsWillBeginNotification,
                &SVSharedScrollClampingController::mergeRelatedOperationsWillBegin);
        observe(SVNoteMergeRelatedOperationsDidEndNotification,
                &SVSharedScrollClampingController::mergeRelatedOperationsDidEnd);
        observe(SVNoteContextWillSaveUserInitiatedChangeNotification,
                &SVSharedScrollClampingController::contextWillSaveUserInitiatedChange);
        observe(SVNoteContextDidSaveUserInitiatedChangeNotification,
                &SVSharedScrollClampingController::contextDidSaveUserInitiatedChange);
    }
    // From every storage: the handler acts only for the view's storage of the moment, so the
    // anchor follows the edits also after the editor was given another note's storage.
    observe(TTNSTextStorageWillProcessEditingNotification,
            &SVSharedScrollClampingController::textStorageWillEndEditingNotification);
}

// ---- Fields ----

NSInteger SVSharedScrollClampingController::scrollClampingTopTextIndex() const {
    std::lock_guard lock(_mutex);
    return _topTextIndex;
}
// Replaces the index alone. The factor and height stay as last measured, so clampedYValue gives a
// position for the new index only if its line has the stored height.
void SVSharedScrollClampingController::setScrollClampingTopTextIndex(NSInteger index) {
    std::lock_guard lock(_mutex);
    _topTextIndex = index;
}
double SVSharedScrollClampingController::scrollClampingTopOffsetFactor() const {
    std::lock_guard lock(_mutex);
    return _offsetFactor;
}
double SVSharedScrollClampingController::scrollClampingTopOffsetLineFragmentHeight() const {
    std::lock_guard lock(_mutex);
    return _fragmentHeight;
}
NSInteger SVSharedScrollClampingController::scrollClampingStack() const {
    std::lock_guard lock(_mutex);
    return _stack;
}
// Changes the count without taking or forgetting an anchor. With a value above 0 the next clamp
// keeps the stored anchor; with 0 the index stays until a clamp or release replaces it.
void SVSharedScrollClampingController::setScrollClampingStack(NSInteger stack) {
    std::lock_guard lock(_mutex);
    _stack = std::max<NSInteger>(stack, 0);
}

// Without a view or storage the length is 0, so no index counts as inside the text and both
// isClamped and clampedYValue report no anchor.
NSUInteger SVSharedScrollClampingController::textLength() const {
    auto view = textView();
    auto storage = view ? view->textStorage() : nullptr;
    return storage ? storage->length() : 0;
}

// ---- The anchor ----

void SVSharedScrollClampingController::topTextIndex(NSUInteger* index, double* offset,
                                                    double* fragmentHeight) const {
    auto view = textView();
    NSRect visible = view ? view->visibleRect() : NSRect{};
    auto layout = view ? view->layoutManager() : nullptr;
    auto container = view ? view->textContainer() : nullptr;
    NSRect fragment{};
    NSUInteger characterIndex = 0;
    if (layout && container) {
        // Into the container's coordinates, where line fragments lie.
        const NSPoint origin = view->textContainerOrigin();
        // With a container origin of y 8 and the view scrolled to 0, the visible top becomes -8.
        // Over a first line at 0 with height 16 the factor is then -0.5, and clampedYValue gets
        // back 0 - 8 + 8 = 0.
        visible.origin.x -= origin.x;
        visible.origin.y -= origin.y;
        const NSRange glyphs = layout->glyphRangeForBoundingRect(visible, container);
        characterIndex = layout->characterRangeForGlyphRange(glyphs).location;
        fragment = layout->lineFragmentRectForGlyphAtIndex(glyphs.location);
    }
    // Each out pointer may be null. Without a layout manager or container the index is 0 and the
    // height 0.
    if (index)
        *index = characterIndex == NSNotFound ? 0 : characterIndex;
    // The divisor is at least 1, so an empty fragment rectangle cannot cause a division by zero.
    if (offset)
        *offset = (NSMinY(visible) - NSMinY(fragment)) / std::max(1.0, fragment.size.height);
    if (fragmentHeight)
        *fragmentHeight = fragment.size.height;
}

// Works in two locked steps with the measurement between them, since reading the view under the
// lock would let a call leave the controller while it is held. The count goes up even when no
// anchor is taken, so that every clamp can be matched by a release.
void SVSharedScrollClampingController::clamp() {
    bool takeAnchor = false;
    {
        std::lock_guard lock(_mutex);
        takeAnchor = _stack == 0;
    }
    NSUInteger index = 0;
    double offset = 0, height = 0;
    if (takeAnchor)
        topTextIndex(&index, &offset, &height); // reads the view: no lock held
    std::lock_guard lock(_mutex);
    // Another thread may have clamped during the measurement; its anchor came first and is kept.
    if (takeAnchor && _stack == 0) {
        _topTextIndex = static_cast<NSInteger>(index);
        _offsetFactor = offset;
        _fragmentHeight = height;
    }
    ++_stack;
}

void SVSharedScrollClampingController::releaseStep() {
    std::lock_guard lock(_mutex);
    // A release without a clamp, such as the end of a merge whose begin was skipped for a user
    // save, leaves a count of 0 at 0.
    if (_stack > 0)
        --_stack;
    if (_stack == 0) {
        // An index of -1 stands for no anchor. The height keeps its old value, but clampedYValue
        // checks the index before using it.
        _topTextIndex = -1;
        _offsetFactor = 0.0;
    }
}

void SVSharedScrollClampingController::unclampWithMergeUpdates(bool mergeUpdates) {
    // During the delay the count stays up, so a merge that begins meanwhile nests: the count goes
    // from 1 to 2, the late release brings it to 1, and the first anchor lives on until the second
    // merge releases it. A merge without updates skips the delay.
    if (_turnOffDelay > 0 && mergeUpdates) {
        std::weak_ptr<SVSharedScrollClampingController> weak = self<SVSharedScrollClampingController>();
        DispatchQueue::main()->asyncAfter(_turnOffDelay, [weak] {
            if (auto controller = weak.lock())
                controller->releaseStep();
        });
        return;
    }
    releaseStep();
}

// An index equal to the text length is already outside, so an empty text is never clamped, even
// with index 0.
bool SVSharedScrollClampingController::isClamped() const {
    const NSInteger index = scrollClampingTopTextIndex();
    return index >= 0 && static_cast<NSUInteger>(index) < textLength();
}

std::optional<CGFloat> SVSharedScrollClampingController::clampedYValue() const {
    NSInteger index;
    double factor, height;
    {
        // All three values are copied under one lock so that they belong to the same anchor;
        // separate getter calls could mix two.
        std::lock_guard lock(_mutex);
        index = _topTextIndex;
        factor = _offsetFactor;
        height = _fragmentHeight;
    }
    if (index < 0 || static_cast<NSUInteger>(index) >= textLength())
        return std::nullopt;
    auto view = textView();
    auto layout = view ? view->layoutManager() : nullptr;
    NSRect fragment{};
    if (layout)
        fragment = layout->lineFragmentRectForGlyphAtIndex(
            layout->glyphIndexForCharacterAtIndex(static_cast<NSUInteger>(index)));
    // A line that changed its height (rewrapped, restyled) no longer steers the scroll.
    if (fragment.size.height != height)
        return std::nullopt;
    // Reverses the measurement in topTextIndex. A factor of 0.5 on a 20 point line that now starts
    // at 160, with a container origin of 8, gives 160 + 10 + 8 = 178.
    return NSMinY(fragment) + factor * fragment.size.height + view->textContainerOrigin().y;
}

// ---- Notifications ----

bool SVSharedScrollClampingController::isNotificationForTextViewNote(
    const NSNotification& notification) const {
    auto view = textView();
    auto controller = view ? view->editorController() : nullptr;
    auto note = controller ? controller->note() : nullptr;
    // The sender must be the very same note object here, while the save notifications carry an
    // object ID and are compared by equality. A missing view, controller or note gives false.
    return note && notification.objectAs<SVNote>() == note;
}

bool SVSharedScrollClampingController::notificationObjectMatchesTextViewNote(
    const NSNotification& notification) const {
    auto objectID = SVCheckedDynamicCast<NSManagedObjectID>(notification.objectAs<NSObject>());
    auto view = textView();
    auto controller = view ? view->editorController() : nullptr;
    auto note = controller ? controller->note() : nullptr;
    auto noteID = note ? note->objectID() : nullptr;
    return objectID && noteID && objectID->isEqual(*noteID);
}

void SVSharedScrollClampingController::mergeRelatedOperationsWillBegin(const NSNotification& notification) {
    if (!isNotificationForTextViewNote(notification))
        return;
    const NSInteger saves = _userInitiatedSaveCount.load();
    if (saves > 0)
        return; // the user's own save brings the change: nothing jumps
    SVAssert(saves == 0, "userInitiatedSaveCount should not be negative");
    clamp();
}

void SVSharedScrollClampingController::mergeRelatedOperationsDidEnd(const NSNotification& notification) {
    if (!isNotificationForTextViewNote(notification))
        return;
    const NSAny result = NSDictionaryValue(notification.userInfo, SVMergeResultNotificationKey);
    // A missing or non-numeric result counts as a merge with updates, so the release then takes
    // the delayed path if a delay is set.
    const bool withUpdates = !result.isNumber() || result.integerValue() == SVMergeResultMergedWithUpdates;
    unclampWithMergeUpdates(withUpdates);
}

void SVSharedScrollClampingController::contextWillSaveUserInitiatedChange(
    const NSNotification& notification) {
    if (!notificationObjectMatchesTextViewNote(notification))
        return;
    std::weak_ptr<SVSharedScrollClampingController> weak = self<SVSharedScrollClampingController>();
    // Both count changes go through the main queue, which runs them in the order they were queued,
    // so a save's increment comes before its decrement. The weak pointer lets the controller go
    // away in between.
    DispatchQueue::main()->async([weak] {
        if (auto controller = weak.lock())
            ++controller->_userInitiatedSaveCount;
    });
}

void SVSharedScrollClampingController::contextDidSaveUserInitiatedChange(const NSNotification& notification) {
    if (!notificationObjectMatchesTextViewNote(notification))
        return;
    std::weak_ptr<SVSharedScrollClampingController> weak = self<SVSharedScrollClampingController>();
    DispatchQueue::main()->async([weak] {
        if (auto controller = weak.lock())
            --controller->_userInitiatedSaveCount;
    });
}

void SVSharedScrollClampingController::textStorageWillEndEditingNotification(
    const NSNotification& notification) {
    auto storage = notification.objectAs<NSTextStorage>();
    if (!storage)
        return;
    {
        // Only edits made while an anchor is held move it (every storage of the process posts).
        std::lock_guard lock(_mutex);
        if (_topTextIndex <= 0)
            return;
    }
    // The edit's values are read now and carried by copy; the block below runs later and checks
    // anew whether the storage still belongs to the view and an anchor is still held.
    const auto edited =
        TTRangeFromValue(NSDictionaryValue(notification.userInfo, kSVTTEditedRangeNotificationKey));
    const int64_t delta =
        NSDictionaryValue(notification.userInfo, kSVTTChangeInLengthNotificationKey).integerValue();
    const int64_t mask =
        NSDictionaryValue(notification.userInfo, kSVTTEditedMaskNotificationKey).integerValue();
    std::weak_ptr<SVSharedScrollClampingController> weak = self<SVSharedScrollClampingController>();
    std::weak_ptr<NSTextStorage> weakStorage = storage;
    DispatchQueue::main()->async([weak, weakStorage, edited, delta, mask] {
        auto controller = weak.lock();
        auto storage = weakStorage.lock();
        auto view = controller ? controller->textView() : nullptr;
        if (!view || !storage || view->textStorage() != storage || !edited)
            return;
        NSInteger index;
        {
            std::lock_guard lock(controller->_mutex);
            // An anchor at the very start stays there whatever is edited.
            if (controller->_topTextIndex <= 0)
                return;
            // Attribute-only edits move no characters, and an edit starting at or after the anchor
            // leaves the text before it unchanged.
            if ((mask & NSTextStorageEditedCharacters) == 0 ||
                edited->location >= static_cast<NSUInteger>(controller->_topTextIndex))
                return;
            // With the anchor at 120, inserting 10 characters at 50 gives 130 and deleting 10
            // there gives 110; an insertion at 120 itself never gets here.
            controller->_topTextIndex += static_cast<NSInteger>(delta);
            index = controller->_topTextIndex;
        }
        // Reported only: an anchor outside the text simply stops steering the scroll.
        if (delta > 0) {
            SVAssert(static_cast<NSUInteger>(index) <= storage->length(),
                     "scroll-clamping text index out of bounds");
        } else if (delta < 0) {
            SVAssert(index >= 0, "scroll-clamping text index reduced to negative");
        }
    });
}

// The constants SVSharedScrollClampingController.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSNotificationName SVNoteContextWillSaveUserInitiatedChangeNotification =
    "SVNoteContextWillSaveUserInitiatedChangeNotification";
VELLOE_CONSTANT_INIT const NSNotificationName SVNoteContextDidSaveUserInitiatedChangeNotification =
    "SVNoteContextDidSaveUserInitiatedChangeNotification";
// mergeRelatedOperationsDidEnd looks up the result under this key.
VELLOE_CONSTANT_INIT const std::string SVMergeResultNotificationKey = "SVMergeResult";
