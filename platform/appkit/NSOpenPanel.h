#pragma once
// Open panels answered by a script. A test or host queues answers (the response and the URLs
// chosen); beginSheetModalForWindow takes the next one and ends the sheet on the main queue,
// calling the completion handler there. Without a scripted answer the panel is cancelled, as
// closing it does. Every panel shown is recorded until reset.
#include "appkit/NSWindow.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSOpenPanel : public NSObject {
public:
    struct ScriptedAnswer {
        NSModalResponse response = NSModalResponseOK;
        // What the user picks; empty: the panel's directory.
        std::vector<NSURL> URLs;
    };
    static std::shared_ptr<NSOpenPanel> openPanel() { return std::make_shared<NSOpenPanel>(); }
    static void standin_scriptAnswer(ScriptedAnswer answer);
    static std::vector<std::shared_ptr<NSOpenPanel>> standin_shownPanels();
    // Forgets the scripted answers and the shown panels.
    static void standin_reset();

    const std::optional<NSURL>& directoryURL() const { return _directoryURL; }
    void setDirectoryURL(std::optional<NSURL> url) { _directoryURL = std::move(url); }
    bool canChooseDirectories() const { return _canChooseDirectories; }
    void setCanChooseDirectories(bool value) { _canChooseDirectories = value; }
    bool canChooseFiles() const { return _canChooseFiles; }
    void setCanChooseFiles(bool value) { _canChooseFiles = value; }
    [[nodiscard]] bool resolvesAliases() const { return _resolvesAliases; }
    void setResolvesAliases(bool value) { _resolvesAliases = value; }
    bool allowsMultipleSelection() const { return _allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool value) { _allowsMultipleSelection = value; }
    const std::string& prompt() const { return _prompt; }
    void setPrompt(std::string prompt) { _prompt = std::move(prompt); }
    std::shared_ptr<NSObject> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<NSObject>& delegate) { _delegate = delegate; }

    // The chosen URLs once the panel ended with OK.
    const std::vector<NSURL>& URLs() const { return _URLs; }
    // The window the sheet is attached to while it shows.
    std::shared_ptr<NSWindow> sheetWindow() const { return _sheetWindow.lock(); }
    bool isShowing() const { return _showing; }

    void beginSheetModalForWindow(const std::shared_ptr<NSWindow>& window,
                                  std::function<void(NSModalResponse)> completionHandler);

private:
    std::optional<NSURL> _directoryURL;
    bool _canChooseDirectories = false;
    bool _canChooseFiles = true;
    bool _resolvesAliases = true;
    bool _allowsMultipleSelection = false;
    std::string _prompt;
    std::weak_ptr<NSObject> _delegate;
    std::vector<NSURL> _URLs;
    std::weak_ptr<NSWindow> _sheetWindow;
    bool _showing = false;
};
