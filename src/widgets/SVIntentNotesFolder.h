#pragma once
// The folder parameter of the folder widget's intent: a folder or an account of either store,
// or the default folder. Its identifier is the absolute string of the application URL.
#include "foundation/NSTypes.h"
#include "intents/INObject.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class NSManagedObject;

class SVIntentNotesFolder : public INObject {
public:
    SVIntentNotesFolder(std::optional<std::string> identifier, std::string displayString)
        : INObject(std::move(identifier), std::move(displayString)) {}

    // Title and share description indented by one EN SPACE (U+2002) per level of depth; image
    // from imageNameForType.
    static std::shared_ptr<SVIntentNotesFolder>
    initWithIdentifier(std::optional<std::string> identifier, const std::string& title, NSUInteger depth,
                       int16_t type, bool isShared, const std::optional<std::string>& shareDescription);

    static std::string imageNameForType(int16_t type, bool isShared);

    // The default folder, whichever it is when the parameter is resolved.
    static std::shared_ptr<SVIntentNotesFolder> currentDefaultNotesFolder();

    // A parameter object for an account or folder of either store, read on its context; nullptr
    // for one hidden from widgets (silently) or an object of another kind (logged).
    static std::shared_ptr<SVIntentNotesFolder>
    initWithObject(const std::shared_ptr<NSManagedObject>& object);
};
