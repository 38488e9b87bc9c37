#pragma once
// Views above the editor's text come from interface files of the main bundle: the first
// top-level object of the class, or nullptr when the file is missing or holds none.
#include "appkit/NSNib.h"
#include <memory>
#include <string>
#include <vector>

template <class T> std::shared_ptr<T> SVLoadFirstTopLevelObjectOfClass(const std::string& nibName) {
    std::vector<id> objects;
    if (!NSLoadNibNamed(nibName, nullptr, &objects))
        return nullptr;
    for (const auto& object : objects) {
        if (auto found = std::dynamic_pointer_cast<T>(object))
            return found;
    }
    return nullptr;
}
