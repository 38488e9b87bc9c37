#pragma once
// Intent images of the extension's named images.
#include "intents/INImage.h"
#include <memory>
#include <string>

// The named image as an intent image made from its TIFF representation; nullptr when there is no
// image of that name. Names that the application does not register fall back to the platform's
// symbol of that name.
std::shared_ptr<INImage> sv_imageNamed(const std::string& name);
