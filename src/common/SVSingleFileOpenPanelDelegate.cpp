#include "common/SVSingleFileOpenPanelDelegate.h"

#include "foundation/NSString.h"

bool SVSingleFileOpenPanelDelegate::panel(const std::shared_ptr<NSObject>& sender,
                                          const NSURL& shouldEnableURL) const {
    (void)sender;
    // Without a file there is nothing to enable (an empty path would otherwise match itself).
    if (!_singleFileURL)
        return false;
    const std::string filePath = _singleFileURL->path();
    const std::string candidate = shouldEnableURL.path();
    if (filePath.empty() || !filePath.starts_with(candidate))
        return false;
    // Walk up from the file to the candidate; the root folder (and anything shorter) is never
    // enabled, which also ends the walk for a candidate that is no path component.
    std::string walked = filePath;
    while (true) {
        if (walked.size() < 2)
            return false;
        if (walked == candidate)
            return true;
        walked = NSString::stringByDeletingLastPathComponent(walked);
    }
}
