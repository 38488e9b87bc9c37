#pragma once
// A stack whose first N entries live inside it, the rest in a heap vector. For walks that keep a
// short path (a tree's ancestors) and are made often: the common case takes no heap block.
// Internal to the stand-ins.
#include <array>
#include <cstddef>
#include <vector>

template <class T, size_t N> class NSInlineStack {
public:
    void push(const T& value) {
        if (_size < N)
            _inline[_size] = value;
        else
            _spilled.push_back(value);
        ++_size;
    }
    // The entry pushed last, removed; the stack must not be empty.
    T pop() {
        --_size;
        if (_size < N)
            return _inline[_size];
        T value = _spilled.back();
        _spilled.pop_back();
        return value;
    }
    bool empty() const { return _size == 0; }
    size_t size() const { return _size; }
    void clear() {
        _size = 0;
        _spilled.clear();
    }

private:
    std::array<T, N> _inline; // entries past _size are never read
    size_t _size = 0;
    std::vector<T> _spilled; // the entries past the first N, in order
};
