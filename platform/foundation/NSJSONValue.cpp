/*
 * Holds the value in one variant whose alternatives stand in the same order as the Type enum,
 * because type() is just the variant's index; the two lists must change together. Const reads look
 * at the variant and fall back to shared static empties, so they return references without
 * altering the value. Non-const access goes through mutableArray() or mutableItems(), which
 * replace a value of another kind. Objects are vectors of pairs, so a key lookup is a linear scan
 * through find().
 */
#include "foundation/NSJSONValue.h"

#include <algorithm>

NSJSONValue::NSJSONValue(std::initializer_list<NSJSONValue> values) {
    bool isObject = std::all_of(values.begin(), values.end(), [](const NSJSONValue& value) {
        // The order of the tests matters: an object with two members also has size 2, and element
        // 0 may be read only once the pair's length is known.
        return value.isArray() && value.size() == 2 && value.arrayValue()[0].isString();
    });
    if (!isObject) {
        _storage = Array(values.begin(), values.end());
        return;
    }
    NSJSONValue object{Object()};
    for (const auto& pair : values) {
        const Array& elements = pair.arrayValue();
        // Going through operator[] merges repeated keys: {{"a", 1}, {"b", 2}, {"a", 3}} gives a=3,
        // b=2, with "a" still first.
        object[elements[0].string()] = elements[1];
    }
    *this = std::move(object);
}

const NSJSONValue& NSJSONValue::null() {
    static const NSJSONValue value;
    return value;
}

const std::string& NSJSONValue::string() const {
    static const std::string empty;
    auto* text = std::get_if<std::string>(&_storage);
    return text ? *text : empty;
}

size_t NSJSONValue::size() const {
    switch (type()) {
    case Type::null:
        return 0;
    case Type::array:
        return std::get<Array>(_storage).size();
    case Type::object:
        return std::get<Object>(_storage).size();
    // Text counts as 1 whatever its length, so empty() is false even for "".
    default:
        return 1;
    }
}

const NSJSONValue::Array& NSJSONValue::arrayValue() const {
    static const Array empty;
    auto* array = std::get_if<Array>(&_storage);
    return array ? *array : empty;
}

const NSJSONValue::Object& NSJSONValue::items() const {
    static const Object empty;
    auto* object = std::get_if<Object>(&_storage);
    return object ? *object : empty;
}

// Switching kind destroys the old content, so a string or object held here is lost and references
// into it dangle.
NSJSONValue::Array& NSJSONValue::mutableArray() {
    if (!std::holds_alternative<Array>(_storage))
        _storage = Array();
    return std::get<Array>(_storage);
}

NSJSONValue::Object& NSJSONValue::mutableItems() {
    if (!std::holds_alternative<Object>(_storage))
        _storage = Object();
    return std::get<Object>(_storage);
}

const NSJSONValue* NSJSONValue::find(std::string_view key) const {
    auto* object = std::get_if<Object>(&_storage);
    if (!object)
        return nullptr;
    for (const auto& member : *object) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

NSJSONValue* NSJSONValue::find(std::string_view key) {
    // The cast is sound because this overload runs only on a non-const object, whose members are
    // therefore not const either.
    return const_cast<NSJSONValue*>(std::as_const(*this).find(key));
}

const NSJSONValue& NSJSONValue::operator[](std::string_view key) const {
    const NSJSONValue* found = find(key);
    return found ? *found : null();
}

NSJSONValue& NSJSONValue::operator[](std::string_view key) {
    if (NSJSONValue* found = find(key))
        return *found;
    // Appending may reallocate the vector, so a reference obtained earlier from this object must
    // not be used after a new key is added.
    return mutableItems().emplace_back(std::string(key), NSJSONValue()).second;
}

bool NSJSONValue::erase(std::string_view key) {
    auto* object = std::get_if<Object>(&_storage);
    if (!object)
        return false;
    auto it = std::find_if(object->begin(), object->end(), [&](const Member& m) { return m.first == key; });
    if (it == object->end())
        return false;
    // Later members shift down one place, which keeps their order but invalidates references to
    // them.
    object->erase(it);
    return true;
}

const NSJSONValue& NSJSONValue::operator[](size_t index) const {
    const Array& array = arrayValue();
    return index < array.size() ? array[index] : null();
}

NSJSONValue& NSJSONValue::operator[](size_t index) {
    Array& array = mutableArray();
    if (index >= array.size())
        array.resize(index + 1);
    return array[index];
}

NSJSONValue& NSJSONValue::back() {
    Array& array = mutableArray();
    if (array.empty())
        array.emplace_back();
    return array.back();
}

const NSJSONValue& NSJSONValue::back() const {
    const Array& array = arrayValue();
    return array.empty() ? null() : array.back();
}

NSJSONValue::const_iterator NSJSONValue::begin() const {
    if (auto* object = std::get_if<Object>(&_storage))
        return const_iterator(object->cbegin());
    // For a scalar, begin() and end() both come from the same static empty array, so they compare
    // equal and the loop body doesn't run.
    return const_iterator(arrayValue().cbegin());
}

NSJSONValue::const_iterator NSJSONValue::end() const {
    if (auto* object = std::get_if<Object>(&_storage))
        return const_iterator(object->cend());
    return const_iterator(arrayValue().cend());
}

NSJSONValue::iterator NSJSONValue::begin() {
    if (auto* object = std::get_if<Object>(&_storage))
        return iterator(object->begin());
    if (auto* array = std::get_if<Array>(&_storage))
        return iterator(array->begin());
    // Value-initialized iterators compare equal, so a scalar gives an empty range without being
    // turned into an array.
    return iterator(Array::iterator());
}

NSJSONValue::iterator NSJSONValue::end() {
    if (auto* object = std::get_if<Object>(&_storage))
        return iterator(object->end());
    if (auto* array = std::get_if<Array>(&_storage))
        return iterator(array->end());
    return iterator(Array::iterator());
}

bool NSJSONValue::operator==(const NSJSONValue& other) const {
    if (isNumber() && other.isNumber()) {
        if (type() == other.type())
            return _storage == other._storage;
        // The integer side is rounded to double, so 9007199254740993 equals 9007199254740992.0
        // here, while two integers are compared exactly.
        if (isNumberFloat() || other.isNumberFloat())
            return get<double>() == other.get<double>();
        // A signed and an unsigned integer: equal only when the signed one is not negative.
        const NSJSONValue& signedOne = type() == Type::integer ? *this : other;
        const NSJSONValue& unsignedOne = type() == Type::integer ? other : *this;
        int64_t s = std::get<int64_t>(signedOne._storage);
        // Without the sign test, -1 would convert to 18446744073709551615 and equal that unsigned
        // value.
        return s >= 0 && static_cast<uint64_t>(s) == std::get<uint64_t>(unsignedOne._storage);
    }
    if (type() != other.type())
        return false;
    if (isObject()) {
        const Object& mine = items();
        if (mine.size() != other.items().size())
            return false;
        // Looking up one side's keys is enough only because the sizes match and keys are unique;
        // code that appends through mutableItems() has to keep them so.
        return std::all_of(mine.begin(), mine.end(), [&](const Member& member) {
            const NSJSONValue* theirs = other.find(member.first);
            return theirs && *theirs == member.second;
        });
    }
    if (isArray())
        return arrayValue() == other.arrayValue();
    return _storage == other._storage;
}
