#pragma once
// The principal object of an extension that is handed requests: the host calls
// beginRequestWithExtensionContext once per request, before it shows the object's view; the
// object keeps the context and ends the request through it.
#include <memory>

class NSExtensionContext;

class NSExtensionRequestHandling {
public:
    virtual ~NSExtensionRequestHandling() = default;
    virtual void beginRequestWithExtensionContext(const std::shared_ptr<NSExtensionContext>& context) = 0;
};
