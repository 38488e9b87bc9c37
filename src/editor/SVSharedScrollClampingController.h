#pragma once
// Keeps the editor from jumping while the note's text changes under the user (a merge of changes
// into the note, the text storage's fix-ups after an edit): clamping remembers the line at the top
// of the visible area (the anchor: its character, where the visible top lies inside its line
// fragment, and that fragment's height), and while clamped the view asks clampedYValue for the
// scroll position that keeps the anchor where it was.
//
// Clamps nest; the anchor is taken at the first and forgotten at the last release. A release
// that comes with merge updates may wait for a turn-off delay (on the main queue).
//
// Threads: merge notifications are handled on the thread that posts them (clamping reads the
// view's geometry there). The release step runs under the controller's lock, and no call leaves
// the controller while the lock is held. Save counting and following the text storage's edits
// move to the main queue.
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class SVMacTextView;

// Posted by the store around a save the user started (object: the note's managed object ID),
// and the merge result in the user info of SVNoteMergeRelatedOperationsDidEndNotification.
extern const NSNotificationName SVNoteContextWillSaveUserInitiatedChangeNotification;
extern const NSNotificationName SVNoteContextDidSaveUserInitiatedChangeNotification;
extern const std::string SVMergeResultNotificationKey;
// The merge result that brought updates into the note's text.
inline constexpr int64_t SVMergeResultMergedWithUpdates = 2;

class SVSharedScrollClampingController : public NSObject {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // initWithTextView:listensToMergeNotifications:clampingTurnOffDelay: (the delay is kept only
    // when above 0).
    static std::shared_ptr<SVSharedScrollClampingController>
    make(const std::shared_ptr<SVMacTextView>& textView, bool listensToMergeNotifications,
         double clampingTurnOffDelay = 0);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVSharedScrollClampingController(MakeKey, Args&&... args)
        : SVSharedScrollClampingController(std::forward<Args>(args)...) {}

private:
    SVSharedScrollClampingController(const std::shared_ptr<SVMacTextView>& textView,
                                     double clampingTurnOffDelay);

public:
    ~SVSharedScrollClampingController() override;

    std::shared_ptr<SVMacTextView> textView() const { return _textView.lock(); }
    NSInteger scrollClampingTopTextIndex() const;
    void setScrollClampingTopTextIndex(NSInteger index);
    double scrollClampingTopOffsetFactor() const;
    double scrollClampingTopOffsetLineFragmentHeight() const;
    NSInteger scrollClampingStack() const;
    // Never below 0.
    void setScrollClampingStack(NSInteger stack);
    double scrollClampingTurnOffDelay() const { return _turnOffDelay; }
    NSInteger userInitiatedSaveCount() const { return _userInitiatedSaveCount.load(); }
    void setUserInitiatedSaveCount(NSInteger count) { _userInitiatedSaveCount.store(count); }

    void clamp();
    void unclamp() { unclampWithMergeUpdates(true); }
    void unclampWithMergeUpdates(bool mergeUpdates);
    // An anchor inside the text.
    bool isClamped() const;
    // The y (view coordinates) of the visible top that keeps the anchor in place; nullopt without
    // an anchor or when the anchor's line fragment changed its height.
    std::optional<CGFloat> clampedYValue() const;
    // The anchor the view's visible area gives now.
    void topTextIndex(NSUInteger* index, double* offset, double* fragmentHeight) const;
    // Whether the notification's object is the managed object ID of the edited note.
    bool notificationObjectMatchesTextViewNote(const NSNotification& notification) const;

    // Handlers of the notifications observed.
    void mergeRelatedOperationsWillBegin(const NSNotification& notification);
    void mergeRelatedOperationsDidEnd(const NSNotification& notification);
    void contextWillSaveUserInitiatedChange(const NSNotification& notification);
    void contextDidSaveUserInitiatedChange(const NSNotification& notification);
    void textStorageWillEndEditingNotification(const NSNotification& notification);

private:
    void startObserving(bool listensToMergeNotifications);
    bool isNotificationForTextViewNote(const NSNotification& notification) const;
    void releaseStep();
    NSUInteger textLength() const;

    std::weak_ptr<SVMacTextView> _textView;
    const double _turnOffDelay;
    mutable std::mutex _mutex;
    NSInteger _topTextIndex = -1;
    double _offsetFactor = 0;
    double _fragmentHeight = 0;
    NSInteger _stack = 0;
    std::atomic<NSInteger> _userInitiatedSaveCount{0};
};
