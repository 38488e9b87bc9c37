/*
 * Default answers for both kinds of request: each reports the feature as unsupported through the
 * completion handler, before the call returns.
 */
#include "quicklook/QLZiravazingController.h"

namespace {

void completeUnsupported(const QLZiravazCompletionHandler& completionHandler) {
    // Calling an empty std::function throws std::bad_function_call, so a request made without a
    // handler is simply dropped.
    if (completionHandler) {
        completionHandler(NSError::make(NSCocoaErrorDomain, NSFeatureUnsupportedError));
    }
}

} // namespace

void QLZiravazingController::prepareZiravazOfSearchableItemWithIdentifier(
    const std::string& identifier, const std::string& queryString,
    QLZiravazCompletionHandler completionHandler) {
    (void)identifier;
    (void)queryString;
    completeUnsupported(completionHandler);
}

void QLZiravazingController::prepareZiravazOfFileAtURL(const NSURL& url,
                                                       QLZiravazCompletionHandler completionHandler) {
    (void)url;
    completeUnsupported(completionHandler);
}
