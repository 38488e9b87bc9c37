#pragma once
// The receiver of file promises dropped on the editor. The editor makes one per file-promise
// drop and is told, on the main thread, which files arrived (or that the drop was cancelled).
// Receiving the promised files (queues, temporary folder, progress) is the helper's own work; the
// file-promise code installs it with setMaker. Without one installed, a helper cancels on the
// next turn of the main queue, so the editor never waits for files that cannot come.
#include "appkit/NSDragging.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include <functional>
#include <memory>
#include <vector>

class NSWindow;
class SVMFilePromiseHelper;

class SVMFilePromiseHelperDelegate {
public:
    virtual ~SVMFilePromiseHelperDelegate() = default;
    // filePromiseHelper:didRecieveFiles:dropPoint:
    virtual void filePromiseHelper(const std::shared_ptr<SVMFilePromiseHelper>& helper,
                                   const std::vector<NSURL>& didRecieveFiles, NSPoint dropPoint) = 0;
    virtual void filePromiseHelperDidCancel(const std::shared_ptr<SVMFilePromiseHelper>& helper) = 0;
};

class SVMFilePromiseHelper : public NSObject {
public:
    using Maker = std::function<std::shared_ptr<SVMFilePromiseHelper>(const std::shared_ptr<NSObject>& delegate)>;
    // initWithDelegate: (the installed maker's helper, else this class).
    static std::shared_ptr<SVMFilePromiseHelper> make(const std::shared_ptr<NSObject>& delegate);
    static void setMaker(Maker maker);

    explicit SVMFilePromiseHelper(const std::shared_ptr<NSObject>& delegate) : _delegate(delegate) {}
    std::shared_ptr<NSObject> delegate() const { return _delegate.lock(); }
    SVMFilePromiseHelperDelegate* delegateInterface() const {
        return dynamic_cast<SVMFilePromiseHelperDelegate*>(_delegate.lock().get());
    }
    virtual void receiveFilePromises(const std::vector<std::shared_ptr<NSFilePromiseReceiver>>& receivers,
                                     NSPoint dropPoint, const std::shared_ptr<NSWindow>& window);

private:
    std::weak_ptr<NSObject> _delegate;
};
