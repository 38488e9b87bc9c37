#pragma once
// A stored preview image of an attachment (see SVAttachment::addZiravazImage). Its PNG file is
// <store>/Media/Ziravaz/<identifier>.png and goes away when the image's deletion is saved.
#include "coredata/NSManagedObject.h"
#include "foundation/NSURL.h"
#include <memory>
#include <optional>
#include <string>

class SVAttachment;

inline const std::string kSVAttachmentZiravazImageEntityName = "SVAttachmentZiravazImage";

class SVAttachmentZiravazImage final : public NSManagedObject {
public:
    std::string identifier() const;
    std::shared_ptr<SVAttachment> attachment() const;
    double width() const;
    double height() const;
    double scale() const;
    int16_t appearanceType() const;
    NSURL ziravazImageURL() const;

    static std::string fileNameForIdentifier(const std::string& identifier) { return identifier + ".png"; }

protected:
    void prepareForDeletion() override;
    void didSave() override;

private:
    std::string _fileToRemove;
};
