#pragma once
// The destination title of the share sheet: one pop-up button whose only item reads where the
// shared items go ("[Account] Folder – Note title"), with a tool tip that adds the folder path. A
// click on it (the pop-up button, the click area over it, or an accessibility press) tells the
// delegate, which opens the destination menu. Loaded from the interface file
// "SVSEMacNoteTitleView".
#include "appkit/NSPopUpButton.h"
#include "appkit/NSView.h"
#include <memory>
#include <optional>
#include <string>

class SVAccount;
class SVFolder;
class SVNote;
class SVSEMacNoteTitleView;

class SVSEMacNoteTitleViewDelegate {
public:
    virtual ~SVSEMacNoteTitleViewDelegate() = default;
    virtual void titleViewDidClick(const std::shared_ptr<SVSEMacNoteTitleView>& titleView) = 0;
};

inline const std::string kSVSEMacNoteTitleViewNibName = "SVSEMacNoteTitleView";

class SVSEMacNoteTitleView : public NSView {
public:
    explicit SVSEMacNoteTitleView(NSRect frame = {}) : NSView(frame) {}
    // The title view of the interface file, or nil (with an assertion report) when the file has
    // none.
    static std::shared_ptr<SVSEMacNoteTitleView> newNoteTitleView();

    std::shared_ptr<SVSEMacNoteTitleViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVSEMacNoteTitleViewDelegate>& delegate) { _delegate = delegate; }
    std::shared_ptr<NSPopUpButton> titlePopUpButton() const { return _titlePopUpButton.lock(); }
    void setTitlePopUpButton(const std::shared_ptr<NSPopUpButton>& button) { _titlePopUpButton = button; }

    std::shared_ptr<SVNote> note() const { return _note; }
    std::shared_ptr<SVFolder> folder() const { return _folder; }
    std::shared_ptr<SVAccount> account() const { return _account; }
    // Shows a destination (each may be nil) and sets the title and tool tip. The title names the
    // account when there are two or more active accounts: `activeAccountCount` is their number
    // when the caller has just read them from the store (the destination menu it was chosen
    // in); without it the title reads them.
    void setNote(std::shared_ptr<SVNote> note, std::shared_ptr<SVFolder> folder,
                 std::shared_ptr<SVAccount> account, std::optional<size_t> activeAccountCount = std::nullopt);

    // The note's title, else the title of an empty note.
    std::string noteTitle() const;
    // The title of the note's folder (or of the folder when there is no note); "" without one or
    // for the account's default folder.
    std::string folderTitle() const;
    // The folder and its ancestors by title, innermost first, joined by " – ".
    static std::string folderPathStringForFolder(const std::shared_ptr<SVFolder>& folder);

    void titlePopUpButtonPeformClick(const id& sender);
    void awakeFromNib() override;
    void layout() override;

    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityRole() const override;
    std::string accessibilityLabel() const override;
    std::string accessibilityHelp() const override;
    NSAny accessibilityValue() const override;
    std::vector<id> accessibilityChildren() const override { return {}; }
    bool accessibilityPerformPress() override;

private:
    void setupLabels(std::optional<size_t> activeAccountCount);
    void setUpToolTip();
    // Reads the store on the shared context's queue.
    template <class F> auto read(F&& body) const;

    std::weak_ptr<SVSEMacNoteTitleViewDelegate> _delegate;
    std::weak_ptr<NSPopUpButton> _titlePopUpButton;
    std::shared_ptr<SVNote> _note;
    std::shared_ptr<SVFolder> _folder;
    std::shared_ptr<SVAccount> _account;
    // The folders of the shown destination's account, held while it shows: the title and its
    // tool tip ask several times whether the destination's folder is its account's default one,
    // which reads the identifiers of all the account's folders, and unheld folders are read from
    // the store again each time.
    std::vector<std::shared_ptr<SVFolder>> _heldFolders;
    // Their account and its default folder among them, found once as they were read: each "is it
    // the default folder?" of the title and tool tip would otherwise look the folder up again.
    std::shared_ptr<SVAccount> _heldAccount;
    std::shared_ptr<SVFolder> _heldDefaultFolder;
    bool isDefaultFolder(const std::shared_ptr<SVFolder>& folder) const;
};

// The click area over the title: a mouse down anywhere in it is a click on the title.
class SVSEMacNoteTitleViewClickView : public NSView {
public:
    explicit SVSEMacNoteTitleViewClickView(NSRect frame = {}) : NSView(frame) {}
    std::shared_ptr<SVSEMacNoteTitleView> titleView() const { return _titleView.lock(); }
    void setTitleView(const std::shared_ptr<SVSEMacNoteTitleView>& titleView) { _titleView = titleView; }
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;

private:
    std::weak_ptr<SVSEMacNoteTitleView> _titleView;
};

// Builds the interface file "SVSEMacNoteTitleView" (registered by shareRegisterClasses).
bool SVSEBuildNoteTitleViewInterface(class NSNibBuilderContext& context);
