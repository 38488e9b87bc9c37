/*
 * Carries the folder parameter between the widget's configuration and the code that answers it.
 * The intent holds the chosen folder, the resolution result tells whether it was settled, needs a
 * choice among several or needs confirming, and the response returns a code together with a
 * folder. Folders are held by shared pointer, so the same object can sit in an intent and a
 * response at once.
 */
#pragma once
// The intent that configures the folder widget, its response and the resolution result of its
// folder parameter.
#include "intents/INIntent.h"
#include "intents/INObjectResolutionResult.h"
#include "widgets/SVIntentNotesFolder.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SVNotesFolderIntent : public INIntent {
public:
    static std::string intentClassName() { return "SVNotesFolderIntent"; }

    const std::shared_ptr<SVIntentNotesFolder>& folder() const { return _folder; }
    void setFolder(std::shared_ptr<SVIntentNotesFolder> folder) { _folder = std::move(folder); }

private:
    // Null until setFolder is called. folder() hands out a reference to this member, so a caller
    // that keeps the reference sees a later setFolder; copy the pointer to keep the old folder.
    std::shared_ptr<SVIntentNotesFolder> _folder;
};

class SVNotesFolderIntentResponse : public INIntentResponse {
public:
    SVNotesFolderIntentResponse() = default;
    static std::shared_ptr<SVNotesFolderIntentResponse>
    initWithCode(int64_t code, std::shared_ptr<NSUserActivity> userActivity);

    int64_t code() const { return _code; }
    void setCode(int64_t code) { _code = code; }
    const std::shared_ptr<SVIntentNotesFolder>& folder() const { return _folder; }
    void setFolder(std::shared_ptr<SVIntentNotesFolder> folder) { _folder = std::move(folder); }

private:
    int64_t _code = 0;
    // Stays null after initWithCode, which sets no folder.
    std::shared_ptr<SVIntentNotesFolder> _folder;
};

class SVIntentNotesFolderResolutionResult : public INObjectResolutionResult {
public:
    static std::shared_ptr<SVIntentNotesFolderResolutionResult>
    successWithResolvedIntentNotesFolder(std::shared_ptr<SVIntentNotesFolder> folder);
    static std::shared_ptr<SVIntentNotesFolderResolutionResult>
    disambiguationWithIntentNotesFoldersToDisambiguate(
        const std::vector<std::shared_ptr<SVIntentNotesFolder>>& folders);
    static std::shared_ptr<SVIntentNotesFolderResolutionResult>
    confirmationRequiredWithIntentNotesFolderToConfirm(std::shared_ptr<SVIntentNotesFolder> folder);
};
