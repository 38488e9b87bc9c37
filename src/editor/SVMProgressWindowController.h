#pragma once
// A small progress sheet over a window: a text, a value from 0 to 100 and a stop button. It shows
// only once the work has lasted the show/hide threshold, so short work never flashes a window;
// hidden before then, it never appears.
#include "foundation/NSObject.h"
#include <memory>
#include <string>
#include <vector>

class NSWindow;
class SVMProgressWindowController;

class SVMProgressWindowControllerDelegate {
public:
    virtual ~SVMProgressWindowControllerDelegate() = default;
    virtual void didTapCancelButtonInProgressWindowController(
        const std::shared_ptr<SVMProgressWindowController>& controller) = 0;
};

class SVMProgressWindowController : public NSObject {
public:
    static std::shared_ptr<SVMProgressWindowController>
    progressWindowControllerWithDelegate(const std::shared_ptr<NSObject>& delegate);

    double showHideThreshold() const { return _threshold; }
    void setShowHideThreshold(double seconds) { _threshold = seconds; }
    const std::string& stopButtonTitle() const { return _stopButtonTitle; }
    void setStopButtonTitle(std::string title) { _stopButtonTitle = std::move(title); }
    const std::string& progressText() const { return _progressText; }
    void setProgressText(std::string text);
    double progressValue() const { return _progressValue; }
    void setProgressValue(double value) { _progressValue = value; }

    // Shows the sheet over the window once the threshold has passed (by the process clock).
    void showInWindow(const std::shared_ptr<NSWindow>& window);
    void hide();
    void hideStopButton() { _stopButtonHidden = true; }
    bool isStopButtonHidden() const { return _stopButtonHidden; }
    bool isVisible() const { return _visible; }
    bool wasShown() const { return _shown; }
    bool isHidden() const { return _hidden; }
    std::shared_ptr<NSWindow> window() const { return _window.lock(); }
    // The progress texts in the order they were set.
    const std::vector<std::string>& progressTexts() const { return _texts; }
    // The user presses the stop button (while it shows).
    void pressStopButton();

private:
    std::weak_ptr<NSObject> _delegate;
    std::weak_ptr<NSWindow> _window;
    double _threshold = 0;
    std::string _stopButtonTitle;
    std::string _progressText;
    std::vector<std::string> _texts;
    double _progressValue = 0;
    bool _visible = false;
    bool _shown = false;
    bool _hidden = false;
    bool _stopButtonHidden = false;
};
