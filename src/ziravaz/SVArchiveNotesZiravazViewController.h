#pragma once
// What the preview shows for an archive package: one note at a time with its title, its place
// ("2 of 3"), previous and next buttons, a spinner while the note is being imported, the note in
// an embedded note ziravaz controller once it is open, and an error view when it cannot be shown
// or when the package holds no note. Everything is rendered from the notes ziravazer's state in
// viewWillLayout; every change of the current note stops the old note and starts the new one.
//
// Main thread only.
#include "appkit/NSViewController.h"
#include "archive/SVArchiveNotesZiravazer.h"
#include "ziravaz/SVArchiveZiravazInterfaces.h"
#include <memory>
#include <optional>

class NSButton;
class NSProgressIndicator;
class NSTextField;
class NSView;
class SVMNoteZiravazController;

inline const std::string kSVArchiveNotesZiravazViewControllerNibName = "SVArchiveNotesZiravazViewController";

class SVArchiveNotesZiravazViewController : public NSViewController,
                                            public SVArchiveNotesZiravazViewControlling {
public:
    SVArchiveNotesZiravazViewController() : NSViewController(kSVArchiveNotesZiravazViewControllerNibName) {}
    [[nodiscard]] static std::shared_ptr<SVArchiveNotesZiravazViewController> make() {
        return std::make_shared<SVArchiveNotesZiravazViewController>();
    }

    // Outlets (connected by the interface file).
    std::shared_ptr<NSTextField> titleLabel, subtitleLabel, errorTitleLabel, errorDescriptionLabel;
    std::shared_ptr<NSButton> previousNoteButton, nextNoteButton;
    std::shared_ptr<NSView> contentView, errorContentView;
    std::shared_ptr<NSProgressIndicator> progressIndicator;

    const std::shared_ptr<SVArchiveNotesZiravazer>& archiveNotesZiravazer() const { return _ziravazer; }
    // Stores the ziravazer and selects its first note (which starts opening it).
    void setArchiveNotesZiravazer(const std::shared_ptr<SVArchiveNotesZiravazer>& ziravazer) override;

    bool isDoneButtonHidden() const { return _doneButtonHidden; }
    void setIsDoneButtonHidden(bool hidden);

    bool canShowPreviousNote() const;
    bool canShowNextNote() const;
    void showPreviousNote();
    void showNextNote();
    std::optional<size_t> currentNoteIndex() const { return _currentNoteIndex; }
    // Whether the current note is open or failed (or there is none): nothing is on its way.
    bool isCurrentNoteSettled() const;
    std::shared_ptr<SVMNoteZiravazController> noteZiravazController() const { return _noteZiravazController; }

    void viewDidLoad() override;
    void viewWillLayout() override;

private:
    void setCurrentNoteIndex(std::optional<size_t> index);
    std::optional<SVArchiveNotesZiravazer::Note> currentNote() const;
    void markNeedsLayout();
    void layoutOutlets();
    void updateLabelsAndButtons();
    void updateContent();
    void showNoteZiravaz(const std::shared_ptr<SVNote>& note);
    void showProgress(bool shown);
    void showError(const std::string& title, const std::string& description);

    std::shared_ptr<SVArchiveNotesZiravazer> _ziravazer;
    std::shared_ptr<SVMNoteZiravazController> _noteZiravazController;
    std::optional<size_t> _currentNoteIndex;
    bool _doneButtonHidden = true;
};

// Installs the archive preview into the ziravaz entry (SVRegisterArchiveZiravazFactories).
void SVArchiveNotesZiravazRegister();
