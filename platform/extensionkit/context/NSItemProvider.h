#pragma once
// An item provider: one shared thing offered under one or more type identifiers, loaded
// asynchronously. Whatever thread asks, the completion handler runs later on a background thread
// (a worker of the default global queue), never inline; a provider may be told to wait a while
// before it answers, or to wait for a gate, so that tests and hosts can make answers arrive late
// and out of order.
//
// Items are registered as values: data, strings, NSURL (file or web), attributed strings, property
// lists (NSDictionary / NSArray) or images (NSImage), or as a load handler that produces the item
// itself. A load finds the first registered identifier that conforms to the requested one
// (uniform type conformance) and delivers that item, converted to the class the caller expects:
//
//   provider->loadItemForTypeIdentifier("public.plain-text", {}, handler, NSItemProviderItemClass::String);
//
// Conversions: Any delivers the item as registered. String accepts strings, attributed strings
// (their text) and URLs (their absolute string); Data accepts data, strings (UTF-8), and file URLs
// (the file's bytes); URL accepts URLs and strings that parse as URLs; AttributedString accepts
// attributed strings and strings; Image accepts images and image file bytes (through NSImage's
// data decoder); PropertyList accepts dictionaries, arrays, strings, numbers, dates and data.
// Anything else fails with NSItemProviderUnexpectedValueClassError.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DispatchSemaphore;
class DispatchQueue;

extern const NSErrorDomain NSItemProviderErrorDomain;
enum : int64_t {
    NSItemProviderUnknownError = -1,
    NSItemProviderItemUnavailableError = -1000,
    NSItemProviderUnexpectedValueClassError = -1100,
    NSItemProviderUnavailableCoercionError = -1200,
};

// Load options.
// Asks for access to a file outside the sandbox (bool). There is no sandbox here; accepted.
extern const std::string NSItemProviderOptionsIssueSandboxExtensionKey;
// A preferred image size (ignored here).
extern const std::string NSItemProviderPreferredImageSizeKey;

enum class NSItemProviderItemClass { Any, Data, String, AttributedString, URL, Image, PropertyList };

// Delivers a loaded item or an error (one of them is set).
using NSItemProviderCompletionHandler =
    std::function<void(const NSAny& item, std::shared_ptr<NSError> error)>;
// Produces an item on request: it must call `completion` exactly once, on any thread. Runs on a
// background thread.
using NSItemProviderLoadHandler =
    std::function<void(NSItemProviderCompletionHandler completion, NSItemProviderItemClass expectedClass,
                       const NSDictionary& options)>;

class NSItemProvider : public NSObject {
public:
    NSItemProvider() = default;
    [[nodiscard]] static std::shared_ptr<NSItemProvider> make() { return std::make_shared<NSItemProvider>(); }
    // A provider of one item under one identifier.
    static std::shared_ptr<NSItemProvider> providerWithItem(NSAny item, const std::string& typeIdentifier);
    // A provider of a file: the file URL under the type of its extension (public.data when the
    // extension is unknown) and under public.file-url; its suggested name is the file's name
    // without the extension.
    static std::shared_ptr<NSItemProvider> providerWithContentsOfURL(const NSURL& fileURL);

    // --- registering (before the provider is handed out) ---
    void registerItem(NSAny item, const std::string& typeIdentifier);
    void registerItemForTypeIdentifier(const std::string& typeIdentifier,
                                       NSItemProviderLoadHandler loadHandler);

    // Registered identifiers, in registration order.
    std::vector<std::string> registeredTypeIdentifiers() const;
    // Whether a registered identifier conforms to `typeIdentifier`.
    bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const;
    // The first registered identifier conforming to `typeIdentifier`, an equal one first.
    std::optional<std::string> registeredTypeIdentifierConformingTo(const std::string& typeIdentifier) const;

    std::optional<std::string> suggestedName() const;
    void setSuggestedName(std::optional<std::string> name);

    // --- loading (any thread; completions on a background thread) ---
    // NSItemProviderItemUnavailableError when nothing conforms to the identifier.
    void loadItemForTypeIdentifier(const std::string& typeIdentifier, const NSDictionary& options,
                                   NSItemProviderCompletionHandler completionHandler,
                                   NSItemProviderItemClass expectedClass = NSItemProviderItemClass::Any);
    // The item as bytes.
    void loadDataRepresentationForTypeIdentifier(
        const std::string& typeIdentifier,
        std::function<void(std::optional<NSData> data, std::shared_ptr<NSError> error)> completionHandler);
    // The item as a file: a file URL item as it is; any other item that converts to bytes is
    // written to a temporary file (named after the suggested name and the type's extension) that
    // exists while the handler runs and is removed after it returns.
    void loadFileRepresentationForTypeIdentifier(
        const std::string& typeIdentifier,
        std::function<void(std::optional<NSURL> url, std::shared_ptr<NSError> error)> completionHandler);
    // Object loading by class name: "NSString", "NSAttributedString", "NSURL", "NSImage", "NSData".
    bool canLoadObjectOfClass(const std::string& className) const;
    void loadObjectOfClass(const std::string& className, NSItemProviderCompletionHandler completionHandler);

    // --- timing of answers (tests and hosts) ---
    // Every answer waits this long (real time, on the background thread) before it is delivered.
    void setDeliveryDelay(NSTimeInterval seconds);
    NSTimeInterval deliveryDelay() const;
    // Every answer waits for one signal of the gate before it is delivered (after the delay).
    void setDeliveryGate(std::shared_ptr<DispatchSemaphore> gate);
    // Loads started so far, and loads whose completion handler has returned.
    size_t standin_loadCount() const { return _loadsStarted.load(); }
    size_t standin_completedLoadCount() const { return _loadsCompleted.load(); }

    std::string description() const override;

private:
    struct Registration {
        std::string typeIdentifier;
        NSItemProviderLoadHandler loadHandler;
        bool hasItem = false;
        NSAny item;
    };
    std::optional<Registration> registrationConformingTo(const std::string& typeIdentifier) const;

    mutable std::mutex _mutex;
    std::vector<Registration> _registrations;
    std::optional<std::string> _suggestedName;
    NSTimeInterval _deliveryDelay = 0;
    std::shared_ptr<DispatchSemaphore> _deliveryGate;
    std::atomic<size_t> _loadsStarted{0};
    std::atomic<size_t> _loadsCompleted{0};
};

// Converts an item to the expected class as a load does; nullopt-like nil NSAny plus an error
// when it cannot. Exposed for hosts that build items by hand.
NSAny NSItemProviderCoerceItem(const NSAny& item, NSItemProviderItemClass expectedClass,
                               std::shared_ptr<NSError>& error);
