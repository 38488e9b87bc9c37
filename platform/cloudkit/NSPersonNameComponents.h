#pragma once
// The parts of a person's name. (The platform keeps this value in Foundation; cloud user
// identities and contacts are its users here.)
#include <optional>
#include <string>

struct NSPersonNameComponents {
    std::optional<std::string> namePrefix;
    std::optional<std::string> givenName;
    std::optional<std::string> middleName;
    std::optional<std::string> familyName;
    std::optional<std::string> nameSuffix;
    std::optional<std::string> nickname;

    bool operator==(const NSPersonNameComponents&) const = default;
};
