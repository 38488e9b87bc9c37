#pragma once
// What an attachment view shows at the moment, in a few words ("image loading", "PDF page
// rendered 1220 px wide"), for the programs that list a note's attachment views.
#include <string>

class SVAttachmentViewStateDescribing {
public:
    virtual ~SVAttachmentViewStateDescribing() = default;
    virtual std::string attachmentViewState() const = 0;
};

// Border width of an attachment that author highlights mark.
inline constexpr double SVAuthorHighlightsControllerHighlightedBorderWidth = 2.0;
