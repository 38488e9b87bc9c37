#pragma once
// Avatar images of contacts (the contacts UI framework's renderer). This renderer draws a
// monogram: a grey disc with the white initials of the contact (given name, then family name;
// the other way round for right-to-left layout), or a person silhouette when the contact has no
// initial it can draw. Several contacts together get one disc with their number.
//
// The image has pixels (RGBA, pointSize x scale), its size in points, the initials as its
// accessibility description, and a CGImage name that says what was drawn:
// "avatar AR 40x40" ("avatar AR 40x40 rtl", "avatar silhouette 40x40", "avatar group 3 40x40").
#include "appkit/NSImage.h"
#include "contacts/CNContact.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <memory>
#include <vector>

enum class CNAvatarImageRendererStyle : int { standard = 0 };

class CNAvatarImageRenderingScope : public NSObject {
public:
    static std::shared_ptr<CNAvatarImageRenderingScope>
    scopeWithPointSize(NSSize pointSize, CGFloat scale, bool rightToLeft, CNAvatarImageRendererStyle style);

    NSSize pointSize() const { return _pointSize; }
    CGFloat scale() const { return _scale; }
    bool rightToLeft() const { return _rightToLeft; }
    CNAvatarImageRendererStyle style() const { return _style; }

    CNAvatarImageRenderingScope() = default;

private:
    NSSize _pointSize{};
    CGFloat _scale = 1;
    bool _rightToLeft = false;
    CNAvatarImageRendererStyle _style = CNAvatarImageRendererStyle::standard;
};

class CNAvatarImageRenderer : public NSObject {
public:
    CNAvatarImageRenderer() = default;
    // nullptr for an empty list or a scope without area.
    std::shared_ptr<NSImage> avatarImageForContacts(const std::vector<std::shared_ptr<CNContact>>& contacts,
                                                    const CNAvatarImageRenderingScope& scope) const;
};
