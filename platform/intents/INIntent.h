#pragma once
// Intents: a request with parameters that the system hands to an extension (here: the
// configuration of a widget), and the response an intent handler gives.
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "intents/NSUserActivity.h"
#include <memory>
#include <string>

class INIntent : public NSObject {
public:
    INIntent() : _identifier(NSUUID().UUIDString()) {}
    // A unique identifier of this intent instance.
    const std::string& identifier() const { return _identifier; }

private:
    std::string _identifier;
};

class INIntentResponse : public NSObject {
public:
    INIntentResponse() = default;
    const std::shared_ptr<NSUserActivity>& userActivity() const { return _userActivity; }
    void setUserActivity(std::shared_ptr<NSUserActivity> activity) { _userActivity = std::move(activity); }

private:
    std::shared_ptr<NSUserActivity> _userActivity;
};
