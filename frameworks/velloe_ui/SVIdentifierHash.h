#pragma once
// The hash of the string identifiers that note text keeps things under (view identifiers,
// checklist tracking UUIDs), and the dictionary by identifier that a long note's views are kept in.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Transparent, so that a lookup by a string_view makes no string.
struct SVIdentifierHash {
    using is_transparent = void;
    size_t operator()(std::string_view identifier) const { return std::hash<std::string_view>{}(identifier); }
};

// A dictionary by identifier whose look-up touches a few cache lines whatever its size: a note of
// 50,000 paragraphs keeps thousands of views by identifier, and a scroll stop looks tens of them
// up. The entries live in blocks that never move, in the order they were made (a long note's views
// are made in text order, so those shown together lie together); a compact table of 8-byte cells,
// each the low half of an identifier's hash and its entry's number, finds them. Only an entry
// whose hash matches has its characters compared.
//
// Like std::unordered_map: an entry stays at its address until it is erased (a pointer to its key
// or value is kept across inserts), iteration order is unspecified, and a lookup by any string
// view makes no string. Unlike it: the key is not const (it must not be changed in place), and
// `moveTo` hands an entry to another dictionary without copying or hashing its key.
template <class V> class SVIdentifierDictionary {
public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<std::string, V>;
    using size_type = size_t;

private:
    static constexpr uint32_t kBlockShift = 6;
    static constexpr uint32_t kBlockSize = 1u << kBlockShift;
    struct Block {
        alignas(value_type) std::byte storage[kBlockSize][sizeof(value_type)];
        uint32_t hashes[kBlockSize]; // the low half of each entry's hash
        uint64_t live = 0;           // bit n: entry n of the block holds a value
    };
    static_assert(kBlockSize == 64, "a block's live entries are one 64-bit mask");

    template <bool Const> class Iterator {
        using Owner = std::conditional_t<Const, const SVIdentifierDictionary, SVIdentifierDictionary>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SVIdentifierDictionary::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        Iterator() = default;
        template <bool OtherConst>
        requires(Const && !OtherConst) Iterator(const Iterator<OtherConst>& other)
            : _owner(other._owner), _entry(other._entry) {}
        reference operator*() const { return _owner->entry(_entry); }
        pointer operator->() const { return &_owner->entry(_entry); }
        Iterator& operator++() {
            _entry = _owner->nextLive(_entry + 1);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a._entry == b._entry; }

    private:
        friend class SVIdentifierDictionary;
        template <bool> friend class Iterator;
        Iterator(Owner* owner, uint32_t entry) : _owner(owner), _entry(entry) {}
        Owner* _owner = nullptr;
        uint32_t _entry = 0;
    };

public:
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    SVIdentifierDictionary() = default;
    SVIdentifierDictionary(const SVIdentifierDictionary& other) {
        for (const auto& [key, value] : other)
            emplace(key, value);
    }
    SVIdentifierDictionary(SVIdentifierDictionary&& other) noexcept { swap(other); }
    SVIdentifierDictionary& operator=(const SVIdentifierDictionary& other) {
        if (this != &other) {
            SVIdentifierDictionary copy(other);
            swap(copy);
        }
        return *this;
    }
    SVIdentifierDictionary& operator=(SVIdentifierDictionary&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    ~SVIdentifierDictionary() { clear(); }

    void swap(SVIdentifierDictionary& other) noexcept {
        _blocks.swap(other._blocks);
        _free.swap(other._free);
        _cells.swap(other._cells);
        std::swap(_end, other._end);
        std::swap(_size, other._size);
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

    iterator begin() { return {this, nextLive(0)}; }
    iterator end() { return {this, _end}; }
    const_iterator begin() const { return {this, nextLive(0)}; }
    const_iterator end() const { return {this, _end}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    iterator find(std::string_view key) { return {this, findEntry(key, SVIdentifierHash{}(key))}; }
    const_iterator find(std::string_view key) const {
        return {this, findEntry(key, SVIdentifierHash{}(key))};
    }
    size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    bool contains(std::string_view key) const { return find(key) != end(); }
    V& at(std::string_view key) {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("SVIdentifierDictionary::at");
        return it->second;
    }
    const V& at(std::string_view key) const {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("SVIdentifierDictionary::at");
        return it->second;
    }
    V& operator[](std::string_view key) { return try_emplace(key).first->second; }

    // Adds the key with a value made from `args` unless the key is there already.
    template <class K, class... Args> std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const std::string_view view(key);
        const size_t hash = SVIdentifierHash{}(view);
        if (uint32_t existing = findEntry(view, hash); existing != _end)
            return {iterator(this, existing), false};
        const uint32_t entry = allocateEntry();
        try {
            new (slot(entry))
                value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                           std::forward_as_tuple(std::forward<Args>(args)...));
        } catch (...) {
            _free.push_back(entry);
            throw;
        }
        add(entry, static_cast<uint32_t>(hash));
        return {iterator(this, entry), true};
    }
    template <class K, class... Args> std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        return try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    }
    size_t erase(std::string_view key) {
        auto it = find(key);
        if (it == end())
            return 0;
        erase(it);
        return 1;
    }
    // Answers the entry after the erased one.
    iterator erase(const_iterator position) {
        const uint32_t entry = position._entry;
        removeEntry(entry);
        return {this, nextLive(entry + 1)};
    }
    iterator erase(iterator position) { return erase(const_iterator(position)); }
    // Moves the entry to `other` under its key, replacing the value of an entry there under the
    // same key, and answers it there. The key is neither copied nor hashed again: a view hidden or
    // shown moves from one dictionary to another at every scroll stop.
    iterator moveTo(iterator position, SVIdentifierDictionary& other) {
        if (&other == this)
            return position;
        const uint32_t from = position._entry;
        const uint32_t hash = hashOf(from);
        value_type& moving = entry(from);
        if (uint32_t existing = other.findEntry(moving.first, hash); existing != other._end) {
            other.entry(existing).second = std::move(moving.second);
            removeEntry(from);
            return {&other, existing};
        }
        const uint32_t to = other.allocateEntry();
        try {
            new (other.slot(to)) value_type(std::move(moving));
        } catch (...) {
            other._free.push_back(to);
            throw;
        }
        other.add(to, hash);
        removeEntry(from);
        return {&other, to};
    }

    void clear() {
        // Taken out first: a value's destructor may reach back into the dictionary.
        auto blocks = std::move(_blocks);
        const uint32_t end = _end;
        _blocks.clear();
        _free.clear();
        _cells.clear();
        _end = 0;
        _size = 0;
        for (uint32_t entry = 0; entry < end; ++entry) {
            Block& block = *blocks[entry >> kBlockShift];
            if (block.live & (uint64_t{1} << (entry & (kBlockSize - 1))))
                std::launder(reinterpret_cast<value_type*>(block.storage[entry & (kBlockSize - 1)]))
                    ->~value_type();
        }
    }

private:
    // A cell: 0 when empty, else the low 32 bits of the hash over the entry's number plus one.
    static uint64_t cell(uint32_t hash, uint32_t entry) {
        return (static_cast<uint64_t>(hash) << 32) | (uint64_t{entry} + 1);
    }
    static uint32_t cellEntry(uint64_t cell) { return static_cast<uint32_t>(cell) - 1; }
    static uint32_t cellHash(uint64_t cell) { return static_cast<uint32_t>(cell >> 32); }
    // Where the cell's probe starts: the table never has 2^32 cells, so the low half of the hash
    // the cell keeps is enough.
    static size_t home(uint64_t cell, size_t mask) { return cellHash(cell) & mask; }

    void* slot(uint32_t entry) const {
        return _blocks[entry >> kBlockShift]->storage[entry & (kBlockSize - 1)];
    }
    value_type& entry(uint32_t entry) const {
        return *std::launder(reinterpret_cast<value_type*>(slot(entry)));
    }
    bool isLive(uint32_t entry) const {
        return (_blocks[entry >> kBlockShift]->live >> (entry & (kBlockSize - 1))) & 1;
    }
    uint32_t hashOf(uint32_t entry) const {
        return _blocks[entry >> kBlockShift]->hashes[entry & (kBlockSize - 1)];
    }
    // Lists an entry whose value was just made.
    void add(uint32_t entry, uint32_t hash) {
        Block& block = *_blocks[entry >> kBlockShift];
        block.hashes[entry & (kBlockSize - 1)] = hash;
        block.live |= uint64_t{1} << (entry & (kBlockSize - 1));
        ++_size;
        insertCell(hash, entry);
    }

    uint32_t nextLive(uint32_t entry) const {
        while (entry < _end) {
            const uint64_t live = _blocks[entry >> kBlockShift]->live >> (entry & (kBlockSize - 1));
            if (live)
                return std::min(_end, entry + static_cast<uint32_t>(std::countr_zero(live)));
            entry = (entry | (kBlockSize - 1)) + 1;
        }
        return _end;
    }

    // By the hash or its low half: the table never has 2^32 cells, so the low half gives the probe's start.
    uint32_t findEntry(std::string_view key, size_t hash) const {
        if (_cells.empty())
            return _end;
        // The entry after the one found last first: entries made in text order (a long note's
        // checklist records and buttons) are looked up in text order as the note is drawn, and
        // that entry's hash lies beside the last one's, where the table's cell lies anywhere.
        const uint32_t next = _lastFound.load(std::memory_order_relaxed) + 1;
        if (next < _end && isLive(next) && hashOf(next) == static_cast<uint32_t>(hash) &&
            entry(next).first == key) {
            _lastFound.store(next, std::memory_order_relaxed);
            return next;
        }
        const size_t mask = _cells.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint64_t c = _cells[i];
            if (c == 0)
                return _end;
            if (cellHash(c) == static_cast<uint32_t>(hash) && entry(cellEntry(c)).first == key) {
                _lastFound.store(cellEntry(c), std::memory_order_relaxed);
                return cellEntry(c);
            }
        }
    }

    // The most recently freed entry first: an entry erased and another made at once (a view moving
    // between two dictionaries as it is hidden and shown) stay where their neighbours are.
    uint32_t allocateEntry() {
        if (!_free.empty()) {
            const uint32_t entry = _free.back();
            _free.pop_back();
            return entry;
        }
        if ((_end & (kBlockSize - 1)) == 0)
            _blocks.push_back(std::make_unique<Block>());
        return _end++;
    }

    void insertCell(uint32_t hash, uint32_t entry) {
        // At most half full, so that a probe meets an empty cell within a few steps.
        if (2 * _size > _cells.size())
            rehash(std::max<size_t>(16, std::bit_ceil(2 * _size)));
        const size_t mask = _cells.size() - 1;
        size_t i = hash & mask;
        while (_cells[i] != 0)
            i = (i + 1) & mask;
        _cells[i] = cell(hash, entry);
    }

    void rehash(size_t cells) {
        std::vector<uint64_t> old(cells, 0);
        old.swap(_cells);
        const size_t mask = cells - 1;
        for (const uint64_t c : old) {
            if (c == 0)
                continue;
            size_t i = home(c, mask);
            while (_cells[i] != 0)
                i = (i + 1) & mask;
            _cells[i] = c;
        }
    }

    // Takes the entry out of the table and the live ones; its value is still there.
    void unlink(uint32_t entryNumber) {
        const size_t mask = _cells.size() - 1;
        size_t i = hashOf(entryNumber) & mask;
        while (cellEntry(_cells[i]) != entryNumber)
            i = (i + 1) & mask;
        // Backward shift: the cells after the emptied one that would be found through it move up,
        // so that a probe still stops at the first empty cell.
        for (size_t j = (i + 1) & mask; _cells[j] != 0; j = (j + 1) & mask) {
            if (((j - home(_cells[j], mask)) & mask) >= ((j - i) & mask)) {
                _cells[i] = _cells[j];
                i = j;
            }
        }
        _cells[i] = 0;
        _blocks[entryNumber >> kBlockShift]->live &= ~(uint64_t{1} << (entryNumber & (kBlockSize - 1)));
        --_size;
    }

    void removeEntry(uint32_t entryNumber) {
        unlink(entryNumber);
        // Destroyed before its number can be handed out again: the value's destructor may reach
        // back into the dictionary.
        entry(entryNumber).~value_type();
        _free.push_back(entryNumber);
    }

    std::vector<std::unique_ptr<Block>> _blocks;
    std::vector<uint32_t> _free;
    std::vector<uint64_t> _cells; // a power of two in size, or empty
    uint32_t _end = 0;            // one past the highest entry number handed out
    size_t _size = 0;
    // The entry a look-up found last (a hint only, so relaxed: a look-up is a read).
    mutable std::atomic<uint32_t> _lastFound{UINT32_MAX - 1};
};
