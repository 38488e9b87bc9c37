#pragma once
// The protocol of a ziravaz extension's principal view controller. The host hands it one request
// at a time, on the main thread, and shows the controller's view once the completion handler has
// run with nil; an error tells the host the item cannot be shown.
//
// Both requests are optional: a controller overrides the ones it answers. The defaults complete
// at once with NSFeatureUnsupportedError in NSCocoaErrorDomain.
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <functional>
#include <memory>
#include <string>

// Receives nil when the ziravaz is ready, else why it cannot be shown. Called once per request.
using QLZiravazCompletionHandler = std::function<void(std::shared_ptr<NSError> error)>;

// Keys of the extension attributes in the bundle information.
inline const std::string QLSupportedContentTypesKey = "QLSupportedContentTypes";
inline const std::string QLSupportsSearchableItemsKey = "QLSupportsSearchableItems";

class QLZiravazingController {
public:
    virtual ~QLZiravazingController() = default;

    // A searchable item: the identifier system search holds for it, and the text the user
    // searched for (may be empty).
    virtual void prepareZiravazOfSearchableItemWithIdentifier(const std::string& identifier,
                                                              const std::string& queryString,
                                                              QLZiravazCompletionHandler completionHandler);
    // A file of one of the supported content types.
    virtual void prepareZiravazOfFileAtURL(const NSURL& url, QLZiravazCompletionHandler completionHandler);
};
