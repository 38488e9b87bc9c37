/*
 * Keeps a list of registrations, each a fixed item or a load handler, and answers loads from a
 * background queue. A load picks a registration, gets its value, coerces it to the expected class
 * and passes the result on through one delivery step that applies the delay and the gate. Data,
 * file and object loads are built on loadItemForTypeIdentifier; only an unknown class name is
 * answered separately. The registration, delay and gate are copied when a load starts, so later
 * changes affect later loads only.
 */
#include "extensionkit/context/NSItemProvider.h"
#include "appkit/NSAttributedStringRTF.h"
#include "appkit/NSImage.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/Dispatch.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSUUID.h"
#include "uniformtypes/UTType.h"
#include <chrono>
#include <thread>

namespace {

// Used both when no registration matches and when the matching one has an empty load handler.
std::shared_ptr<NSError> unavailable(const std::string& typeIdentifier) {
    return NSError::make(NSItemProviderErrorDomain, NSItemProviderItemUnavailableError,
                         NSDictionary{{NSLocalizedDescriptionKey,
                                       NSAny("Cannot load representation of type " + typeIdentifier)}});
}

std::shared_ptr<NSError> unexpectedClass(const std::string& what) {
    return NSError::make(NSItemProviderErrorDomain, NSItemProviderUnexpectedValueClassError,
                         NSDictionary{{NSLocalizedDescriptionKey, NSAny("Unexpected value class: " + what)}});
}

// Names the kind of a value for error messages without revealing its content. Objects answer with
// their class name, and "value" is left for whatever no test recognises.
std::string kindOf(const NSAny& item) {
    if (item.isNil())
        return "nil";
    if (item.is<std::string>())
        return "string";
    if (item.is<NSData>())
        return "data";
    if (item.isNumber())
        return "number";
    if (item.is<NSDate>())
        return "date";
    if (item.array())
        return "array";
    if (item.dictionary())
        return "dictionary";
    if (auto object = item.object())
        return object->className();
    return "value";
}

// Containers are checked recursively, and one unsuitable element rejects the whole value: ["a",
// [1, nil]] fails because of the inner nil. Empty arrays and dictionaries pass.
bool isPropertyList(const NSAny& item) {
    if (item.is<std::string>() || item.isNumber() || item.is<NSData>() || item.is<NSDate>())
        return true;
    if (auto* array = item.array()) {
        for (auto& element : *array) {
            if (!isPropertyList(element))
                return false;
        }
        return true;
    }
    if (auto* dictionary = item.dictionary()) {
        for (auto& [key, element] : *dictionary) {
            if (!isPropertyList(element))
                return false;
        }
        return true;
    }
    return false;
}

} // namespace

// On failure the result is nil and error is set; on success error is null. Callers must test error
// and not the result, since the class Any passes a nil item through as a success. A case that
// finds no conversion breaks out of the switch to the common "unexpected class" error, while cases
// with a more exact error return it directly.
NSAny NSItemProviderCoerceItem(const NSAny& item, NSItemProviderItemClass expectedClass,
                               std::shared_ptr<NSError>& error) {
    error = nullptr;
    auto url = item.object<NSURL>();
    auto attributed = item.object<NSAttributedString>();
    switch (expectedClass) {
    case NSItemProviderItemClass::Any:
        return item;
    case NSItemProviderItemClass::String:
        // Accepts strings, the plain text of attributed strings and the absolute form of URLs.
        // Data is not decoded into text and ends in the error.
        if (item.is<std::string>())
            return item;
        if (attributed)
            return NSAny(attributed->utf8String());
        if (url)
            return NSAny(url->absoluteString());
        break;
    case NSItemProviderItemClass::Data:
        if (item.is<NSData>())
            return item;
        if (auto string = item.get<std::string>())
            return NSAny(NSData::fromString(*string));
        // Only file URLs are read; other URLs fall through to the class error. A failed read
        // reports the reading error itself, which says more than "unexpected class".
        if (url && url->isFileURL()) {
            auto contents = NSDataWithContentsOfURL(*url);
            if (contents)
                return NSAny(std::move(*contents));
            error = std::make_shared<NSError>(contents.error());
            return NSAny();
        }
        break;
    case NSItemProviderItemClass::URL:
        if (url)
            return item;
        if (auto string = item.get<std::string>()) {
            // The scheme is required because a plain word can parse as a relative URL: "notes.txt"
            // has no scheme and is refused.
            if (auto parsed = NSURL::URLWithString(*string); parsed && !parsed->scheme().empty()) {
                return NSAny(std::make_shared<NSURL>(std::move(*parsed)));
            }
        }
        break;
    case NSItemProviderItemClass::AttributedString: {
        // Rich text arrives as RTF bytes (or as RTF source in a string) and is read into styles.
        auto fromRTF = [&](std::string_view bytes) -> NSAny {
            auto text = NSAttributedStringFromRTF(bytes);
            if (text)
                return NSAny(std::make_shared<NSAttributedString>(std::move(*text)));
            error = std::make_shared<NSError>(text.error());
            return NSAny();
        };
        if (attributed)
            return item;
        if (auto string = item.get<std::string>()) {
            // A string may be RTF source or ordinary text, so it is examined first and ordinary
            // text becomes an unstyled attributed string. Data gets no such test below: bytes that
            // are not RTF give the parser's error.
            if (NSRTFLooksLikeRTF(*string))
                return fromRTF(*string);
            return NSAny(std::make_shared<NSAttributedString>(std::string_view(*string)));
        }
        if (auto data = item.get<NSData>()) {
            return fromRTF(
                std::string_view(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()));
        }
        break;
    }
    case NSItemProviderItemClass::Image:
        if (item.object<NSImage>())
            return item;
        // Bytes that do not decode as an image, and files that cannot be read, do not report their
        // own error; they end in the common class error.
        if (auto data = item.get<NSData>()) {
            if (auto image = NSImage::imageWithData(*data))
                return NSAny(image);
        }
        if (url && url->isFileURL()) {
            if (auto contents = NSDataWithContentsOfURL(*url)) {
                if (auto image = NSImage::imageWithData(*contents))
                    return NSAny(image);
            }
        }
        break;
    case NSItemProviderItemClass::PropertyList:
        if (isPropertyList(item))
            return item;
        break;
    }
    error = unexpectedClass(kindOf(item));
    return NSAny();
}

std::shared_ptr<NSItemProvider> NSItemProvider::providerWithItem(NSAny item,
                                                                 const std::string& typeIdentifier) {
    auto provider = make();
    provider->registerItem(std::move(item), typeIdentifier);
    return provider;
}

std::shared_ptr<NSItemProvider> NSItemProvider::providerWithContentsOfURL(const NSURL& fileURL) {
    auto provider = make();
    // The same URL is registered twice, first under the type of its content and then as a file
    // URL, so a receiver can ask for either. For "photo.png" the first is the PNG type; an
    // extension without a known type falls back to UTTypeData. The order matters, because a
    // request for a broader type takes the first registration that conforms.
    auto type = UTType::typeWithFilenameExtension(fileURL.pathExtension());
    std::string identifier = type ? type->identifier() : UTTypeData.identifier();
    auto item = NSAny(std::make_shared<NSURL>(fileURL));
    provider->registerItem(item, identifier);
    provider->registerItem(item, UTTypeFileURL.identifier());
    auto name = fileURL.URLByDeletingPathExtension().lastPathComponent();
    if (!name.empty())
        provider->setSuggestedName(name);
    return provider;
}

void NSItemProvider::registerItem(NSAny item, const std::string& typeIdentifier) {
    std::lock_guard lock(_mutex);
    // The true marks a fixed item. That flag, not the item's value, separates it from a load
    // handler, so nil can be registered as an item. Registering a type twice keeps both entries,
    // and lookups find the earlier one.
    _registrations.push_back(Registration{typeIdentifier, {}, true, std::move(item)});
}

void NSItemProvider::registerItemForTypeIdentifier(const std::string& typeIdentifier,
                                                   NSItemProviderLoadHandler loadHandler) {
    std::lock_guard lock(_mutex);
    _registrations.push_back(Registration{typeIdentifier, std::move(loadHandler), false, NSAny()});
}

std::vector<std::string> NSItemProvider::registeredTypeIdentifiers() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> identifiers;
    for (auto& registration : _registrations)
        identifiers.push_back(registration.typeIdentifier);
    return identifiers;
}

// Two passes let an exact match win over a merely conforming one, whatever the order. With
// public.png registered before public.image, asking for public.image gives the second entry, while
// asking for public.data gives the first. The result is a copy, so the caller can use it, and run
// its handler, after the mutex is released.
std::optional<NSItemProvider::Registration>
NSItemProvider::registrationConformingTo(const std::string& typeIdentifier) const {
    std::lock_guard lock(_mutex);
    for (auto& registration : _registrations) {
        if (registration.typeIdentifier == typeIdentifier)
            return registration;
    }
    for (auto& registration : _registrations) {
        if (UTTypeConformsTo(registration.typeIdentifier, typeIdentifier))
            return registration;
    }
    return std::nullopt;
}

bool NSItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
    return registrationConformingTo(typeIdentifier).has_value();
}

std::optional<std::string>
NSItemProvider::registeredTypeIdentifierConformingTo(const std::string& typeIdentifier) const {
    auto registration = registrationConformingTo(typeIdentifier);
    if (!registration)
        return std::nullopt;
    return registration->typeIdentifier;
}

std::optional<std::string> NSItemProvider::suggestedName() const {
    std::lock_guard lock(_mutex);
    return _suggestedName;
}

void NSItemProvider::setSuggestedName(std::optional<std::string> name) {
    std::lock_guard lock(_mutex);
    _suggestedName = std::move(name);
}

void NSItemProvider::setDeliveryDelay(NSTimeInterval seconds) {
    std::lock_guard lock(_mutex);
    // Zero and negative delays both mean no delay.
    _deliveryDelay = seconds > 0 ? seconds : 0;
}

NSTimeInterval NSItemProvider::deliveryDelay() const {
    std::lock_guard lock(_mutex);
    return _deliveryDelay;
}

// Each delivery waits on the gate once, so one signal lets one load through. A null gate removes
// the wait for loads started afterwards.
void NSItemProvider::setDeliveryGate(std::shared_ptr<DispatchSemaphore> gate) {
    std::lock_guard lock(_mutex);
    _deliveryGate = std::move(gate);
}

void NSItemProvider::loadItemForTypeIdentifier(const std::string& typeIdentifier, const NSDictionary& options,
                                               NSItemProviderCompletionHandler completionHandler,
                                               NSItemProviderItemClass expectedClass) {
    // Counted on the calling thread before anything is queued, so a difference from
    // _loadsCompleted shows loads still under way.
    ++_loadsStarted;
    auto registration = registrationConformingTo(typeIdentifier);
    NSTimeInterval delay;
    std::shared_ptr<DispatchSemaphore> gate;
    {
        // registrationConformingTo takes the mutex itself, so it is called before this block and
        // not inside it.
        std::lock_guard lock(_mutex);
        delay = _deliveryDelay;
        gate = _deliveryGate;
    }
    // The provider stays alive until its answer is delivered, as the platform keeps it.
    auto self = this->self<NSItemProvider>();
    // The single way out for a load. The delay comes first, then the gate, and both block the
    // answering thread: the queue's own, or whichever thread a load handler answers on. The load
    // counts as completed only after the completion handler has returned.
    auto deliver = [this, self, delay, gate, completionHandler](const NSAny& item,
                                                                std::shared_ptr<NSError> error) {
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        if (gate)
            gate->wait();
        if (completionHandler)
            completionHandler(item, std::move(error));
        ++_loadsCompleted;
    };
    // Even a missing registration is answered from the queue, so callers get failures the same way
    // as results.
    DispatchQueue::globalQueue(DispatchQoS::Default)
        ->async([registration, typeIdentifier, options, expectedClass, deliver] {
            if (!registration) {
                deliver(NSAny(), unavailable(typeIdentifier));
                return;
            }
            if (registration->hasItem) {
                std::shared_ptr<NSError> error;
                auto item = NSItemProviderCoerceItem(registration->item, expectedClass, error);
                // The item is replaced by nil on error, so the completion handler never gets a
                // value together with an error.
                deliver(error ? NSAny() : item, error);
                return;
            }
            if (!registration->loadHandler) {
                deliver(NSAny(), unavailable(typeIdentifier));
                return;
            }
            // The handler may answer on any thread, but only its first answer counts.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            registration->loadHandler(
                [answered, expectedClass, deliver](const NSAny& item, std::shared_ptr<NSError> error) {
                    // exchange returns the previous value: the first answer sees false and goes
                    // on, later ones see true and stop. Without it a second answer would run the
                    // completion handler again and count the load twice. The flag is shared
                    // because copies of this callback must see the same one.
                    if (answered->exchange(true))
                        return;
                    if (error) {
                        deliver(NSAny(), std::move(error));
                        return;
                    }
                    std::shared_ptr<NSError> coercionError;
                    // The handler is told the expected class but may answer with another kind, so
                    // its value is coerced just like a fixed item.
                    auto coerced = NSItemProviderCoerceItem(item, expectedClass, coercionError);
                    deliver(coercionError ? NSAny() : coerced, coercionError);
                },
                expectedClass, options);
        });
}

void NSItemProvider::loadDataRepresentationForTypeIdentifier(
    const std::string& typeIdentifier,
    std::function<void(std::optional<NSData> data, std::shared_ptr<NSError> error)> completionHandler) {
    loadItemForTypeIdentifier(
        typeIdentifier, {},
        [completionHandler](const NSAny& item, std::shared_ptr<NSError> error) {
            if (!completionHandler)
                return;
            // The receiver gets either data or an error; if the item holds no data although no
            // error came, an error is made from its kind.
            if (error || !item.data()) {
                completionHandler(std::nullopt, error ? error : unexpectedClass(kindOf(item)));
                return;
            }
            completionHandler(*item.data(), nullptr);
        },
        NSItemProviderItemClass::Data);
}

void NSItemProvider::loadFileRepresentationForTypeIdentifier(
    const std::string& typeIdentifier,
    std::function<void(std::optional<NSURL> url, std::shared_ptr<NSError> error)> completionHandler) {
    // The name and the registered type are read before the load starts, so a name set while it
    // runs does not affect the file.
    auto name = suggestedName().value_or("file");
    auto registered = registeredTypeIdentifierConformingTo(typeIdentifier);
    loadItemForTypeIdentifier(
        typeIdentifier, {},
        [completionHandler, name, registered](const NSAny& item, std::shared_ptr<NSError> error) {
            if (!completionHandler)
                return;
            if (error) {
                completionHandler(std::nullopt, error);
                return;
            }
            // The load asks for the class Any so that a file URL arrives as a URL and not as the
            // bytes it points to. Such a file is handed over in place, without a copy, and is not
            // removed afterwards.
            if (auto url = item.object<NSURL>(); url && url->isFileURL()) {
                completionHandler(*url, nullptr);
                return;
            }
            std::shared_ptr<NSError> coercionError;
            auto data = NSItemProviderCoerceItem(item, NSItemProviderItemClass::Data, coercionError);
            if (coercionError || !data.data()) {
                completionHandler(std::nullopt,
                                  coercionError ? coercionError : unexpectedClass(kindOf(item)));
                return;
            }
            // A private folder per load, so that concurrent loads never share a file.
            auto folder = NSFileManager::defaultManager()->temporaryDirectory().URLByAppendingPathComponent(
                "NSItemProvider-" + NSUUID().UUIDString(), true);
            if (auto made = NSFileManager::defaultManager()->createDirectoryAtURL(folder, true); !made) {
                completionHandler(std::nullopt, std::make_shared<NSError>(made.error()));
                return;
            }
            // The suggested name must be a single path component to stay within the new folder:
            // "a/b", "." and ".." all become "file".
            std::string filename =
                name.find('/') == std::string::npos && name != "." && name != ".." ? name : "file";
            // The extension comes from the registered type, not the requested one, which may be
            // too broad to have one. Asking for public.image when public.png is registered turns
            // "photo" into "photo.png".
            if (registered) {
                if (auto type = UTType::typeWithIdentifier(*registered)) {
                    if (auto extension = type->preferredFilenameExtension())
                        filename += "." + *extension;
                }
            }
            auto fileURL = folder.URLByAppendingPathComponent(filename);
            // The folder already exists at this point, so a failed write has to remove it before
            // reporting the error.
            if (auto written = NSDataWriteToURL(*data.data(), fileURL, NSDataWritingAtomic); !written) {
                (void)NSFileManager::defaultManager()->removeItemAtURL(folder);
                completionHandler(std::nullopt, std::make_shared<NSError>(written.error()));
                return;
            }
            // The file exists only while the completion handler runs, since its folder is removed
            // right after. A receiver that needs it longer must copy or move it before returning.
            completionHandler(fileURL, nullptr);
            (void)NSFileManager::defaultManager()->removeItemAtURL(folder);
        },
        NSItemProviderItemClass::Any);
}

namespace {

// Pairs a class name with the coercion target and the type to look up. The type decides what can
// match: public.rtf conforms to the general text type but not to plain text, so it can be loaded
// as "NSAttributedString" but not as "NSString".
std::optional<std::pair<NSItemProviderItemClass, std::string>> classForName(const std::string& className) {
    if (className == "NSString")
        return std::make_pair(NSItemProviderItemClass::String, UTTypePlainText.identifier());
    if (className == "NSAttributedString")
        return std::make_pair(NSItemProviderItemClass::AttributedString, UTTypeText.identifier());
    if (className == "NSURL")
        return std::make_pair(NSItemProviderItemClass::URL, UTTypeURL.identifier());
    if (className == "NSImage")
        return std::make_pair(NSItemProviderItemClass::Image, UTTypeImage.identifier());
    if (className == "NSData")
        return std::make_pair(NSItemProviderItemClass::Data, UTTypeData.identifier());
    return std::nullopt;
}

} // namespace

// Looks only at class name and registered types; loading can still fail when the actual value
// cannot be coerced.
bool NSItemProvider::canLoadObjectOfClass(const std::string& className) const {
    auto known = classForName(className);
    return known && hasItemConformingToTypeIdentifier(known->second);
}

void NSItemProvider::loadObjectOfClass(const std::string& className,
                                       NSItemProviderCompletionHandler completionHandler) {
    auto known = classForName(className);
    // This path bypasses loadItemForTypeIdentifier, so it keeps the two counters itself and holds
    // self until the answer is given. The delivery delay and gate do not apply here.
    if (!known) {
        ++_loadsStarted;
        auto self = this->self<NSItemProvider>();
        DispatchQueue::globalQueue(DispatchQoS::Default)->async([this, self, completionHandler, className] {
            if (completionHandler)
                completionHandler(NSAny(), unexpectedClass(className));
            ++_loadsCompleted;
        });
        return;
    }
    loadItemForTypeIdentifier(known->second, {}, std::move(completionHandler), known->first);
}

std::string NSItemProvider::description() const {
    std::string types;
    // Works on a copy that registeredTypeIdentifiers makes under the mutex, so no lock is taken
    // here.
    for (auto& identifier : registeredTypeIdentifiers()) {
        if (!types.empty())
            types += ", ";
        types += identifier;
    }
    return "<NSItemProvider: {" + types + "}>";
}

// The constants NSItemProvider.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain NSItemProviderErrorDomain = "NSItemProviderErrorDomain";
VELLOE_CONSTANT_INIT const std::string NSItemProviderOptionsIssueSandboxExtensionKey =
    "NSItemProviderOptionsIssueSandboxExtensionKey";
VELLOE_CONSTANT_INIT const std::string NSItemProviderPreferredImageSizeKey =
    "NSItemProviderPreferredImageSizeKey";
