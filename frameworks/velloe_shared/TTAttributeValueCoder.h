#pragma once
// How object-valued attributes of the note text model are persisted. Plain values (booleans,
// numbers, strings, data, dates, arrays and dictionaries of them) are stored as they are; the
// model's own classes (TTParagraphStyle, TTTodo, TTFont, TTColor, TTAttachment) have built-in
// coders. Another layer that puts objects of its own into the store's text registers a coder for
// its class here; an object of a class without a coder is left out when the text is persisted.
#include "foundation/NSAny.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct TTAttributeValueCoder {
    // The object as a plain dictionary; nullopt when it cannot be stored.
    std::function<std::optional<NSDictionary>(const NSObject&)> encode;
    // The object again; nullptr when the dictionary does not describe one.
    std::function<std::shared_ptr<NSObject>(const NSDictionary&)> decode;
};

// `className` is NSObject::className() of the objects the coder stores. Registering a class
// again replaces its coder.
void TTRegisterAttributeValueCoder(const std::string& className, TTAttributeValueCoder coder);
