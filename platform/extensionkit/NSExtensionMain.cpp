/*
 * Turns a bundle's "NSExtension" dictionary into an NSExtensionInfo, checks it and runs the host
 * function with a context built from it. NSExtensionMain only supplies the main bundle;
 * NSExtensionMainWithBundle does the checks in a fixed order: bundle, dictionary, registration of
 * the principal class, host. A failed check prints one line to stderr and returns before the host
 * is called, so a host can rely on parsed information. The principal object is not made during
 * these checks but when the host first asks the context for it.
 */
#include "extensionkit/NSExtensionMain.h"
#include "foundation/ConstantInitialization.h"

#include <cstdio>
#include <string_view>

namespace {

// "/apps/share" gives "share", and a name without a slash is kept whole. With no usable argv[0]
// the name is "extension", so messages still have a prefix.
std::string programNameOf(int argc, char** argv) {
    std::string_view path =
        (argc > 0 && argv && argv[0]) ? std::string_view(argv[0]) : std::string_view("extension");
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int setupFailure(int argc, char** argv, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", programNameOf(argc, argv).c_str(), message.c_str());
    return NSExtensionMainSetupFailureStatus;
}

} // namespace

// Order is kept but positions can shift: ["a", 3, "b"] gives "a" at 0 and "b" at 1. A missing key
// or a value that is not an array gives an empty vector.
std::vector<std::string> NSExtensionInfo::stringsForAttribute(const std::string& key) const {
    std::vector<std::string> result;
    if (const NSArray* values = NSDictionaryValue(attributes, key).array()) {
        for (const auto& value : *values) {
            if (auto text = value.string()) {
                result.push_back(*text);
            }
        }
    }
    return result;
}

std::expected<NSExtensionInfo, std::string> NSExtensionInfo::fromBundle(const NSBundle& bundle) {
    std::string where = bundle.bundlePath().empty() ? std::string("the bundle information")
                                                    : "the bundle information in " + bundle.bundlePath();
    NSAny extension = bundle.objectForInfoDictionaryKey(NSExtensionKey);
    const NSDictionary* dictionary = extension.dictionary();
    if (!dictionary) {
        return std::unexpected(where + " has no \"" + NSExtensionKey + "\" dictionary");
    }
    NSExtensionInfo info;
    // An absent key leaves the field at its empty default; only a value that is present with the
    // wrong type is an error. The same holds for the two keys below.
    const NSAny& point = NSDictionaryValue(*dictionary, NSExtensionPointIdentifierKey);
    if (!point.isNil()) {
        auto text = point.string();
        if (!text) {
            return std::unexpected(where + ": \"" + NSExtensionPointIdentifierKey + "\" is not a string");
        }
        info.pointIdentifier = *text;
    }
    const NSAny& principal = NSDictionaryValue(*dictionary, NSExtensionPrincipalClassKey);
    if (!principal.isNil()) {
        auto text = principal.string();
        // An empty name is refused because an empty principalClass means "none named" elsewhere:
        // the registration check would be skipped and principalObject() would answer nullptr
        // without a message.
        if (!text || text->empty()) {
            return std::unexpected(where + ": \"" + NSExtensionPrincipalClassKey + "\" is not a class name");
        }
        info.principalClass = *text;
    }
    const NSAny& attributes = NSDictionaryValue(*dictionary, NSExtensionAttributesKey);
    if (!attributes.isNil()) {
        const NSDictionary* values = attributes.dictionary();
        if (!values) {
            return std::unexpected(where + ": \"" + NSExtensionAttributesKey + "\" is not a dictionary");
        }
        info.attributes = *values;
    }
    return info;
}

NSExtensionHostContext::NSExtensionHostContext(int argc, char** argv, std::shared_ptr<NSBundle> bundle,
                                               NSExtensionInfo info)
    : _argc(argc), _argv(argv), _programName(programNameOf(argc, argv)), _bundle(std::move(bundle)),
      _info(std::move(info)) {
}

std::shared_ptr<NSObject> NSExtensionHostContext::principalObject() {
    // The flag is set before the attempt, so a failed creation is not repeated; a null _principal
    // alone could not tell "failed" from "not tried". Nothing locks here, so calls must not
    // overlap.
    if (!_principalMade) {
        _principalMade = true;
        if (!_info.principalClass.empty()) {
            _principal = NSCreateInstanceOfClassNamed(_info.principalClass);
        }
    }
    return _principal;
}

int NSExtensionMainWithBundle(int argc, char** argv, const std::shared_ptr<NSBundle>& bundle,
                              const NSExtensionHostFunction& host) {
    if (!bundle) {
        return setupFailure(argc, argv, "no bundle information");
    }
    auto info = NSExtensionInfo::fromBundle(*bundle);
    if (!info) {
        return setupFailure(argc, argv, info.error());
    }
    // Only looks the class up, without making an instance, so a misspelt name ends the program
    // with a message instead of reaching the host as a nullptr object.
    if (!info->principalClass.empty() && !NSClassFromString(info->principalClass)) {
        return setupFailure(argc, argv, "the principal class " + info->principalClass + " is not registered");
    }
    if (!host) {
        return setupFailure(argc, argv, "no host to run the extension");
    }
    // The context lives on this stack frame and takes over the parsed information, so a host must
    // not keep a reference to it after returning.
    NSExtensionHostContext context(argc, argv, bundle, std::move(*info));
    return host(context);
}

int NSExtensionMain(int argc, char** argv, const NSExtensionHostFunction& host) {
    return NSExtensionMainWithBundle(argc, argv, NSBundle::mainBundle(), host);
}

// The constants NSExtensionMain.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSExtensionKey = "NSExtension";
VELLOE_CONSTANT_INIT const std::string NSExtensionPointIdentifierKey = "NSExtensionPointIdentifier";
VELLOE_CONSTANT_INIT const std::string NSExtensionPrincipalClassKey = "NSExtensionPrincipalClass";
VELLOE_CONSTANT_INIT const std::string NSExtensionAttributesKey = "NSExtensionAttributes";
