#pragma once
// Alerts answered by a script. Tests queue the answers (a button's response, and whether the
// suppression check box ends up checked); runModal and beginSheetModalForWindow take the next
// one and every alert shown is recorded. Without a scripted answer, an alert is answered with its
// first button, as pressing Return does. A scripted answer may also type text into the accessory
// view's text field before the button is pressed (a password prompt).
#include "appkit/Forward.h"
#include "appkit/NSWindow.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class NSAlertStyle : NSUInteger { Warning = 0, Informational = 1, Critical = 2 };

inline constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
inline constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
inline constexpr NSModalResponse NSAlertThirdButtonReturn = 1002;

struct NSAlertRecord {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttonTitles;
    NSAlertStyle alertStyle = NSAlertStyle::Warning;
    bool showsSuppressionButton = false;
    bool asSheet = false;
    NSModalResponse response = 0;
    // The accessory view's class ("" without one) and, for a text field, what it showed
    // (bullets for a secure field) when the alert was answered.
    std::string accessoryViewClassName;
    std::string accessoryText;
    std::weak_ptr<NSView> accessoryView;
};

class NSAlert : public NSObject {
public:
    NSAlert() = default;
    [[nodiscard]] static std::shared_ptr<NSAlert> make() { return std::make_shared<NSAlert>(); }
    // An alert for an error: its localized description as message, its failure reason as
    // informative text, and an OK button.
    static std::shared_ptr<NSAlert> alertWithError(const NSError& error);

    const std::string& messageText() const { return _messageText; }
    void setMessageText(std::string text) { _messageText = std::move(text); }
    const std::string& informativeText() const { return _informativeText; }
    void setInformativeText(std::string text) { _informativeText = std::move(text); }
    NSAlertStyle alertStyle() const { return _style; }
    void setAlertStyle(NSAlertStyle style) { _style = style; }
    std::shared_ptr<NSImage> icon() const { return _icon; }
    void setIcon(std::shared_ptr<NSImage> icon) { _icon = std::move(icon); }
    std::shared_ptr<NSView> accessoryView() const { return _accessoryView; }
    void setAccessoryView(std::shared_ptr<NSView> view);
    // The alert's panel, made on first ask; it holds the accessory view.
    std::shared_ptr<NSWindow> window();

    // Adds a button; the first answers NSAlertFirstButtonReturn, the next ones count up.
    std::shared_ptr<NSButton> addButtonWithTitle(std::string title);
    const std::vector<std::shared_ptr<NSButton>>& buttons() const { return _buttons; }
    bool showsSuppressionButton() const { return _showsSuppression; }
    void setShowsSuppressionButton(bool shows) { _showsSuppression = shows; }
    // The "Do not show this message again" check box (made on first ask).
    std::shared_ptr<NSButton> suppressionButton();

    // Runs the alert: answers the scripted response.
    NSModalResponse runModal();
    // Shows the alert as a sheet of the window; the handler gets the scripted response on the
    // next turn of the main run loop.
    void beginSheetModalForWindow(const std::shared_ptr<NSWindow>& window,
                                  std::function<void(NSModalResponse)> completionHandler);

    // The script and the record of what was shown (main thread).
    static void standin_scriptResponse(NSModalResponse response, bool suppressionChecked = false);
    // The user types `text` into the accessory view's text field, then presses the button.
    static void standin_scriptResponseTypingText(NSModalResponse response, std::string text);
    static size_t standin_pendingScriptedResponses();
    static const std::vector<NSAlertRecord>& standin_shownAlerts();
    static void standin_resetScript(); // drops queued answers and the record

private:
    std::string _messageText;
    std::string _informativeText;
    NSAlertStyle _style = NSAlertStyle::Warning;
    std::shared_ptr<NSImage> _icon;
    std::shared_ptr<NSView> _accessoryView;
    std::vector<std::shared_ptr<NSButton>> _buttons;
    bool _showsSuppression = false;
    std::shared_ptr<NSButton> _suppressionButton;
    std::shared_ptr<NSWindow> _window;

    NSModalResponse answer(bool asSheet);
};
