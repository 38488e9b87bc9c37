#pragma once
// A JSON value as the project reads and writes it: the records' coding, the programs' --json
// output and the small JSON documents kept in the store. Objects keep their members in the
// order they were written (or read), so a record's fields come out in declaration order.
//
// Nothing here throws: a read of the wrong kind answers an empty value (check the kind first
// where it matters), a missing key reads as null. Text is parsed and written in NSJSON.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class NSJSONValue;

// Why a text is not JSON: the reader's message (with line and column) and the number of bytes it
// had read when it stopped, the offending one included.
struct NSJSONParseError {
    std::string message;
    size_t byte = 0;
    bool nestedTooDeeply = false; // refused before reading
};

struct NSJSONWriteOptions {
    int indent = -1;            // spaces per level; negative writes everything on one line
    bool sortedKeys = false;    // members by key (byte order) instead of as written
    bool escapeSlashes = false; // "/" written as "\/"
};

class NSJSONValue {
public:
    enum class Type : uint8_t { null, boolean, integer, unsignedInteger, floating, string, array, object };
    using Array = std::vector<NSJSONValue>;
    using Member = std::pair<std::string, NSJSONValue>;
    using Object = std::vector<Member>;

    NSJSONValue() = default;
    NSJSONValue(std::nullptr_t) {}
    NSJSONValue(bool value) : _storage(value) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>) NSJSONValue(I value)
        : _storage(static_cast<int64_t>(value)) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>) NSJSONValue(I value)
        : _storage(static_cast<uint64_t>(value)) {}
    NSJSONValue(double value) : _storage(value) {}
    NSJSONValue(float value) : _storage(static_cast<double>(value)) {}
    NSJSONValue(std::string value) : _storage(std::move(value)) {}
    NSJSONValue(std::string_view value) : _storage(std::string(value)) {}
    NSJSONValue(const char* value) : _storage(std::string(value)) {}
    NSJSONValue(Array value) : _storage(std::move(value)) {}
    NSJSONValue(Object value) : _storage(std::move(value)) {}
    template <class T>
    requires(std::is_constructible_v<NSJSONValue, const T&> && !std::is_same_v<T, NSJSONValue>)
        NSJSONValue(const std::vector<T>& values)
        : _storage(Array(values.begin(), values.end())) {}
    template <class T>
    requires std::is_constructible_v<NSJSONValue, const T&>
    NSJSONValue(const std::map<std::string, T>& values) : _storage(Object(values.begin(), values.end())) {}
    // A list of two-element lists whose first elements are all text is an object
    // ({{"key", value}, ...}); anything else is an array.
    NSJSONValue(std::initializer_list<NSJSONValue> values);

    static NSJSONValue array(std::initializer_list<NSJSONValue> values = {}) {
        return NSJSONValue(Array(values.begin(), values.end()));
    }
    static NSJSONValue object() { return NSJSONValue(Object()); }

    // ---- kind ----
    Type type() const { return static_cast<Type>(_storage.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isBoolean() const { return type() == Type::boolean; }
    bool isNumber() const { return isNumberInteger() || type() == Type::floating; }
    bool isNumberInteger() const { return type() == Type::integer || type() == Type::unsignedInteger; }
    bool isNumberUnsigned() const { return type() == Type::unsignedInteger; }
    bool isNumberFloat() const { return type() == Type::floating; }
    bool isString() const { return type() == Type::string; }
    bool isArray() const { return type() == Type::array; }
    bool isObject() const { return type() == Type::object; }
    bool isStructured() const { return isArray() || isObject(); }

    // ---- reads ----
    // bool, numbers (converted between each other as a cast would) and std::string; a value of
    // another kind gives T{}.
    template <class T> T get() const;
    // The text, or an empty text for another kind.
    const std::string& string() const;
    // The member's value when present and of T's kind, else the fallback.
    template <class T> T value(std::string_view key, T fallback) const;
    std::string value(std::string_view key, const char* fallback) const {
        return value<std::string>(key, std::string(fallback));
    }

    // ---- arrays and objects ----
    // Elements of an array, members of an object; 0 for null, 1 for any other value.
    size_t size() const;
    bool empty() const { return size() == 0; }
    const Array& arrayValue() const; // empty for another kind
    const Object& items() const;     // members in order; empty for another kind
    // A value of another kind (null, say) becomes an empty array or object first.
    Array& mutableArray();
    Object& mutableItems();

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const NSJSONValue* find(std::string_view key) const;
    NSJSONValue* find(std::string_view key);
    // A missing member (or a value that is no object) reads as null.
    const NSJSONValue& operator[](std::string_view key) const;
    const NSJSONValue& at(std::string_view key) const { return (*this)[key]; }
    // Adds the member (null) when missing; null becomes an empty object first.
    NSJSONValue& operator[](std::string_view key);
    NSJSONValue& operator[](const char* key) { return (*this)[std::string_view(key)]; }
    const NSJSONValue& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    NSJSONValue& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
    const NSJSONValue& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
    bool erase(std::string_view key);

    // An element out of range (or a value that is no array) reads as null.
    const NSJSONValue& operator[](size_t index) const;
    const NSJSONValue& at(size_t index) const { return (*this)[index]; }
    // Grows the array with nulls up to the index; null becomes an empty array first.
    NSJSONValue& operator[](size_t index);
    const NSJSONValue& operator[](int index) const { return index < 0 ? null() : (*this)[size_t(index)]; }
    NSJSONValue& operator[](int index) { return (*this)[size_t(index)]; }
    // null becomes an empty array first.
    void push_back(NSJSONValue value) { mutableArray().push_back(std::move(value)); }
    template <class... Args> NSJSONValue& emplace_back(Args&&... args) {
        return mutableArray().emplace_back(std::forward<Args>(args)...);
    }
    const NSJSONValue& front() const { return (*this)[size_t(0)]; }
    const NSJSONValue& back() const;
    // The last element; an empty array (or null) gets a null element first.
    NSJSONValue& back();

    // Iterates an array's elements or an object's values (key() names the member); a scalar
    // iterates nothing.
    template <bool Const> class Iterator {
    public:
        using value_type = NSJSONValue;
        using reference = std::conditional_t<Const, const NSJSONValue&, NSJSONValue&>;
        using pointer = std::conditional_t<Const, const NSJSONValue*, NSJSONValue*>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using ArrayIt = std::conditional_t<Const, Array::const_iterator, Array::iterator>;
        using ObjectIt = std::conditional_t<Const, Object::const_iterator, Object::iterator>;
        Iterator() = default;
        explicit Iterator(ArrayIt it) : _it(it) {}
        explicit Iterator(ObjectIt it) : _it(it) {}
        reference operator*() const {
            if (auto* a = std::get_if<ArrayIt>(&_it))
                return **a;
            return std::get<ObjectIt>(_it)->second;
        }
        pointer operator->() const { return &**this; }
        // The member's key; empty for an array's element.
        const std::string& key() const {
            static const std::string none;
            if (auto* o = std::get_if<ObjectIt>(&_it))
                return (*o)->first;
            return none;
        }
        reference value() const { return **this; }
        Iterator& operator++() {
            std::visit([](auto& it) { ++it; }, _it);
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const { return _it == other._it; }

    private:
        std::variant<ArrayIt, ObjectIt> _it;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    // Numbers compare by value across kinds; objects compare member by member whatever their order.
    bool operator==(const NSJSONValue& other) const;

    // ---- text (NSJSON.cpp) ----
    // The text of the value: "\uXXXX" for control characters, other text as UTF-8 with bytes that
    // are not UTF-8 replaced by U+FFFD, numbers that are not finite as null, whole doubles with
    // ".0", others in the shortest form that reads back the same.
    std::string dump(const NSJSONWriteOptions& options) const;
    std::string dump(int indent = -1) const { return dump(NSJSONWriteOptions{.indent = indent}); }
    // Reads a whole text (surrounding white space allowed). Arrays and objects nested deeper
    // than kMaximumNestingDepth are refused; a key given twice keeps its first place and last value.
    static constexpr size_t kMaximumNestingDepth = 512;
    [[nodiscard]] static std::expected<NSJSONValue, NSJSONParseError> parse(std::string_view text);
    // Reads a whole text as parse() does and keeps nothing of it: the same answer, the same
    // error, for a reader that then takes a large text apart piece by piece.
    [[nodiscard]] static std::expected<void, NSJSONParseError> check(std::string_view text);
    // A grid (an array of arrays, as a table's rows of cells) that is the member `key` of the
    // top-level object, read as parse() reads it but not kept: each element of each row goes to
    // `element` as soon as it is read, with its row and its place in the row (answering false
    // stops the parse, which then fails), and `rowEnded` hears each row's length. The value
    // answered holds the rest of the text, that member an empty array. A member that is an array
    // but holds something other than arrays is told to `notAGrid` (what is no row is passed over);
    // a member that is no array is kept as parse() keeps it. `gridStarted` hears each grid begin:
    // given twice, the member is read twice (rows counted afresh), where parse() keeps the last.
    struct GridReader {
        std::function<bool(size_t row, size_t column, NSJSONValue element)> element;
        std::function<void(size_t row, size_t length)> rowEnded;
        std::function<void()> notAGrid;
        std::function<void()> gridStarted;
    };
    [[nodiscard]] static std::expected<NSJSONValue, NSJSONParseError>
    parseHandingOutGrid(std::string_view text, std::string_view key, const GridReader& reader);

    // The shared null that missing members and elements read as.
    static const NSJSONValue& null();

private:
    using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object>;
    Storage _storage;
};

template <class T> T NSJSONValue::get() const {
    if constexpr (std::is_same_v<T, bool>) {
        auto* b = std::get_if<bool>(&_storage);
        return b ? *b : false;
    } else if constexpr (std::is_arithmetic_v<T>) {
        switch (type()) {
        case Type::integer:
            return static_cast<T>(std::get<int64_t>(_storage));
        case Type::unsignedInteger:
            return static_cast<T>(std::get<uint64_t>(_storage));
        case Type::floating:
            return static_cast<T>(std::get<double>(_storage));
        default:
            return T{};
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        return string();
    } else if constexpr (std::is_same_v<T, NSJSONValue>) {
        return *this;
    } else {
        static_assert(sizeof(T) == 0, "NSJSONValue::get: unsupported type");
    }
}

template <class T> T NSJSONValue::value(std::string_view key, T fallback) const {
    const NSJSONValue* found = find(key);
    if (!found)
        return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return found->isBoolean() ? found->get<bool>() : fallback;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return found->isNumber() ? found->get<T>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return found->isString() ? found->string() : fallback;
    } else {
        return *found;
    }
}
