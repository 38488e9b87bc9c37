#pragma once
// Delegate of an open panel that lets the user confirm access to one file: only that file and
// the folders on its path (below the root folder) can be chosen.
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <memory>
#include <optional>

class SVSingleFileOpenPanelDelegate : public NSObject {
public:
    // initWithURL:
    explicit SVSingleFileOpenPanelDelegate(std::optional<NSURL> url) : _singleFileURL(std::move(url)) {}
    [[nodiscard]] static std::shared_ptr<SVSingleFileOpenPanelDelegate> make(std::optional<NSURL> url) {
        return std::make_shared<SVSingleFileOpenPanelDelegate>(std::move(url));
    }

    const std::optional<NSURL>& singleFileURL() const { return _singleFileURL; }
    void setSingleFileURL(std::optional<NSURL> url) { _singleFileURL = std::move(url); }

    // panel:shouldEnableURL: YES for the file itself and each folder on its path except the
    // root; NO for everything else (and for everything when there is no file).
    bool panel(const std::shared_ptr<NSObject>& sender, const NSURL& shouldEnableURL) const;

private:
    std::optional<NSURL> _singleFileURL;
};
