#pragma once
// A read-only sequence whose elements are made from their index when they are read, for lists too
// long to hold as copies (the objects and notes of a large package). The view reads its owner: it
// must not outlive it.
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>

template <class Element> class SVIndexedView {
public:
    SVIndexedView(size_t count, std::function<Element(size_t)> element)
        : _count(count), _element(std::move(element)) {}

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Element;
        using difference_type = std::ptrdiff_t;
        using reference = Element;
        using pointer = void;

        iterator() = default;
        iterator(const SVIndexedView* view, size_t index) : _view(view), _index(index) {}
        Element operator*() const { return (*_view)[_index]; }
        iterator& operator++() {
            ++_index;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++_index;
            return before;
        }
        bool operator==(const iterator& other) const { return _index == other._index; }

    private:
        const SVIndexedView* _view = nullptr;
        size_t _index = 0;
    };

    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    Element operator[](size_t index) const { return _element(index); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, _count); }

private:
    size_t _count = 0;
    std::function<Element(size_t)> _element;
};
