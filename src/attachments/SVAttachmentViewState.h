#pragma once
// What an attachment view shows at the moment, in a few words ("image loading", "PDF page
// rendered 1220 px wide"), for the programs that list a note's attachment views.
#include <string>

class CALayer;

class SVAttachmentViewStateDescribing {
public:
    virtual ~SVAttachmentViewStateDescribing() = default;
    virtual std::string attachmentViewState() const = 0;
};

// Border width of an attachment that author highlights mark.
inline constexpr double SVAuthorHighlightsControllerHighlightedBorderWidth = 2.0;

// Fades the layer in: an "opacity" animation from 0 to 1 over 0.1 s under the key "opacity".
void SVAddArrivalFadeAnimation(CALayer& layer);
