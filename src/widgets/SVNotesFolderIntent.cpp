/*
 * Builds the folder intent's response and resolution results, the counterpart of what the note
 * intent has. The response is filled in field by field, while each resolution result comes from a
 * base class factory given the concrete type to create.
 */
#include "widgets/SVNotesFolderIntent.h"

std::shared_ptr<SVNotesFolderIntentResponse>
SVNotesFolderIntentResponse::initWithCode(int64_t code, std::shared_ptr<NSUserActivity> userActivity) {
    // The new response has no folder yet: only the code and the user activity are set here, and a
    // caller with a folder to report adds it through setFolder.
    auto response = std::make_shared<SVNotesFolderIntentResponse>();
    response->_code = code;
    response->setUserActivity(std::move(userActivity));
    return response;
}

std::shared_ptr<SVIntentNotesFolderResolutionResult>
SVIntentNotesFolderResolutionResult::successWithResolvedIntentNotesFolder(
    std::shared_ptr<SVIntentNotesFolder> folder) {
    return successWithResolvedObject<SVIntentNotesFolderResolutionResult>(std::move(folder));
}

std::shared_ptr<SVIntentNotesFolderResolutionResult>
SVIntentNotesFolderResolutionResult::disambiguationWithIntentNotesFoldersToDisambiguate(
    const std::vector<std::shared_ptr<SVIntentNotesFolder>>& folders) {
    // The factory takes base class pointers, so the folders are copied into a new vector of
    // INObject pointers in the same order; the folder objects themselves are shared.
    return disambiguationWithObjectsToDisambiguate<SVIntentNotesFolderResolutionResult>(
        std::vector<std::shared_ptr<INObject>>(folders.begin(), folders.end()));
}

std::shared_ptr<SVIntentNotesFolderResolutionResult>
SVIntentNotesFolderResolutionResult::confirmationRequiredWithIntentNotesFolderToConfirm(
    std::shared_ptr<SVIntentNotesFolder> folder) {
    return confirmationRequiredWithObjectToConfirm<SVIntentNotesFolderResolutionResult>(std::move(folder));
}
