#pragma once
// The entry of an app extension program. main() hands control to NSExtensionMain, which reads the
// extension's part of the main bundle's information (Info.json beside the program, or the folder
// named by $VELLOE_MAIN_BUNDLE):
//
//   { "CFBundleIdentifier": "...",
//     "NSExtension": { "NSExtensionPointIdentifier": "...",
//                      "NSExtensionPrincipalClass": "SVMyViewController",
//                      "NSExtensionAttributes": { ... } } }
//
// and then runs the host function the program supplies. There is no operating system here to
// start the extension on demand, so each program carries a host that plays that part: it reads
// the request from the command line, asks for the principal object (made by its registered class
// name, NSClassRegistration), hands it the request, runs the main run loop and prints what came
// back. The host's answer is the program's exit status.
#include "foundation/NSAny.h"
#include "foundation/NSBundle.h"
#include "foundation/NSObject.h"
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern const std::string NSExtensionKey;
extern const std::string NSExtensionPointIdentifierKey;
extern const std::string NSExtensionPrincipalClassKey;
extern const std::string NSExtensionAttributesKey;

// Exit status of a program whose bundle information or principal class is missing.
inline constexpr int NSExtensionMainSetupFailureStatus = 1;

// The extension's part of the bundle information.
struct NSExtensionInfo {
    std::string pointIdentifier;
    // Empty when the program declares its entry itself (a widget bundle).
    std::string principalClass;
    NSDictionary attributes;

    // An array of strings under `key` in the attributes (missing or mistyped entries are skipped).
    std::vector<std::string> stringsForAttribute(const std::string& key) const;

    // Reads the "NSExtension" dictionary of a bundle's information; the error is one readable line.
    [[nodiscard]] static std::expected<NSExtensionInfo, std::string> fromBundle(const NSBundle& bundle);
};

// What the host function is given.
class NSExtensionHostContext {
public:
    NSExtensionHostContext(int argc, char** argv, std::shared_ptr<NSBundle> bundle, NSExtensionInfo info);

    int argc() const { return _argc; }
    char** argv() const { return _argv; }
    // The program's name as started (the last path component of argv[0]).
    const std::string& programName() const { return _programName; }
    const std::shared_ptr<NSBundle>& bundle() const { return _bundle; }
    const NSExtensionInfo& info() const { return _info; }

    // The principal object, made by its class name on first ask, so that the host can prepare the
    // process (its store folder, its settings) before the extension's class starts. nullptr when
    // the bundle names no principal class or making it failed.
    std::shared_ptr<NSObject> principalObject();
    template <class T> std::shared_ptr<T> principalObjectAs() {
        return std::dynamic_pointer_cast<T>(principalObject());
    }

private:
    int _argc;
    char** _argv;
    std::string _programName;
    std::shared_ptr<NSBundle> _bundle;
    NSExtensionInfo _info;
    std::shared_ptr<NSObject> _principal;
    bool _principalMade = false;
};

using NSExtensionHostFunction = std::function<int(NSExtensionHostContext& context)>;

// Reads the main bundle's extension information, checks that its principal class (when it names
// one) is registered, and runs `host`; answers the host's exit status. A missing or malformed
// "NSExtension" dictionary or an unregistered principal class is reported on stderr as one line
// and answers NSExtensionMainSetupFailureStatus.
int NSExtensionMain(int argc, char** argv, const NSExtensionHostFunction& host);
// The same with a given bundle (tests, programs that carry their information in memory).
int NSExtensionMainWithBundle(int argc, char** argv, const std::shared_ptr<NSBundle>& bundle,
                              const NSExtensionHostFunction& host);
