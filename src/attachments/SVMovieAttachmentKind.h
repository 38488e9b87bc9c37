#pragma once
// Movies in note text: shown by their own view class, sized like images from the attachment's
// stored size (SVImageAttachmentSize).
#include <string>

inline const std::string SVMovieAttachmentViewClassName = "SVMovieAttachmentView";
