/*
 * Builds the note intent's response and resolution results. The response is filled in field by
 * field; each resolution result comes from a generic factory of the base class, told the concrete
 * result type so that callers get it back without a cast.
 */
#include "widgets/SVNoteIntent.h"

std::shared_ptr<SVNoteIntentResponse>
SVNoteIntentResponse::initWithCode(int64_t code, std::shared_ptr<NSUserActivity> userActivity) {
    auto response = std::make_shared<SVNoteIntentResponse>();
    response->_code = code;
    response->setUserActivity(std::move(userActivity));
    return response;
}

std::shared_ptr<SVIntentNoteResolutionResult>
SVIntentNoteResolutionResult::successWithResolvedIntentNote(std::shared_ptr<SVIntentNote> note) {
    return successWithResolvedObject<SVIntentNoteResolutionResult>(std::move(note));
}

std::shared_ptr<SVIntentNoteResolutionResult>
SVIntentNoteResolutionResult::disambiguationWithIntentNotesToDisambiguate(
    const std::vector<std::shared_ptr<SVIntentNote>>& notes) {
    // A vector of SVIntentNote pointers does not convert to a vector of INObject pointers, so the
    // range constructor converts element by element; order and count stay as given.
    return disambiguationWithObjectsToDisambiguate<SVIntentNoteResolutionResult>(
        std::vector<std::shared_ptr<INObject>>(notes.begin(), notes.end()));
}

std::shared_ptr<SVIntentNoteResolutionResult>
SVIntentNoteResolutionResult::confirmationRequiredWithIntentNoteToConfirm(
    std::shared_ptr<SVIntentNote> note) {
    return confirmationRequiredWithObjectToConfirm<SVIntentNoteResolutionResult>(std::move(note));
}
