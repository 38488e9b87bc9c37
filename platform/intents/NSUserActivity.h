#pragma once
// A user activity as intent responses carry one: a type and a user info dictionary. (The
// platform keeps this class in Foundation; intent responses are its only user here.)
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <memory>
#include <string>

class NSUserActivity : public NSObject {
public:
    explicit NSUserActivity(std::string activityType) : _activityType(std::move(activityType)) {}
    const std::string& activityType() const { return _activityType; }
    const NSDictionary& userInfo() const { return _userInfo; }
    void setUserInfo(NSDictionary userInfo) { _userInfo = std::move(userInfo); }

private:
    std::string _activityType;
    NSDictionary _userInfo;
};
