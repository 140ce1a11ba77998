#pragma once

// The growable buffer in which drivers build and dissect frames
// (spbyte<unsigned char>) and the output worker assembles texts
// (spbyte<char>). Value semantics: copies are deep, and every operation that
// makes a new sequence returns a new buffer.
//
// Quirks callers rely on:
//   - assigning an empty buffer leaves the target as it was;
//   - find_next_pos leaves the cursor on the match, so a second call with the
//     same pattern finds the same place (find_reset starts over);
//   - operator[] out of range gives 0; getValue is null while the size is 0;
//   - add_back(pointer, n) with a null pointer or n <= 0 gives 0, not the size.
// Appending grows a hidden reserve geometrically, so building a frame byte by
// byte stays linear; callers only ever see getSize() elements.

#include <algorithm>
#include <memory>
#include <type_traits>

namespace tools {

template <typename T>
class spbyte {
    static_assert(std::is_trivially_copyable<T>::value, "spbyte holds plain bytes");

public:
    spbyte() = default;

    // A copy of n elements; a null pointer or n <= 0 gives an empty buffer.
    spbyte(const T* data, int n) {
        if (data != nullptr && n > 0) append(data, n);
    }

    spbyte(const spbyte& other) : cursor(other.cursor) { append(other.value.get(), other.size); }

    ~spbyte() = default;

    int add_back(T element) {
        append(&element, 1);
        return size;
    }

    int add_back(const T* data, int n) {
        if (data == nullptr || n <= 0) return 0;
        append(data, n);
        return size;
    }

    int add_front(T element) { return add_front(&element, 1); }

    int add_front(const T* data, int n) {
        if (data == nullptr) return 0;
        if (n <= 0) return size;
        // A fresh block, so data may even point into this buffer.
        Storage grown = allocate(size + n);
        std::copy(data, data + n, grown.get());
        std::copy(value.get(), value.get() + size, grown.get() + n);
        adopt(std::move(grown), size + n, size + n);
        return size;
    }

    spbyte subdiv(int start, int count) const {
        if (size == 0 || start < 0 || count < 0 || start >= size || count > size - start) return spbyte();
        return spbyte(value.get() + start, count);
    }

    spbyte operator+(const spbyte& other) const {
        spbyte joined;
        joined.reserve(size + other.size);
        joined.append(value.get(), size);
        joined.append(other.value.get(), other.size);
        return joined;
    }

    // An empty source leaves the target unchanged; the cursor is never copied.
    void operator=(const spbyte& src) {
        if (src.size == 0 || &src == this) return;
        Storage copy = allocate(src.size);
        std::copy(src.value.get(), src.value.get() + src.size, copy.get());
        adopt(std::move(copy), src.size, src.size);
    }

    T operator[](int i) const { return i >= 0 && i < size ? value[i] : T(0); }

    T* getValue() const { return size > 0 ? value.get() : nullptr; }

    int getSize() const { return size; }

    int find_next_pos(spbyte pattern) {
        if (size == 0 || pattern.size == 0) return -1;
        if (cursor >= size) cursor = 0;
        for (int p = cursor; p <= size - pattern.size; ++p) {
            if (std::equal(pattern.value.get(), pattern.value.get() + pattern.size, value.get() + p)) {
                cursor = p;
                return p;
            }
        }
        return -1;
    }

    void find_reset() { cursor = 0; }

    // Releases the storage; an empty buffer stays as it is.
    void clear() { adopt(nullptr, 0, 0); }

    bool operator!=(const spbyte& other) const {
        return size != other.size || !std::equal(value.get(), value.get() + size, other.value.get());
    }

private:
    using Storage = std::unique_ptr<T[]>;

    static Storage allocate(int n) { return Storage(new T[static_cast<std::size_t>(n)]); }

    void adopt(Storage storage, int newSize, int newCapacity) {
        value = std::move(storage);
        size = newSize;
        capacity = newCapacity;
    }

    void reserve(int needed) {
        if (needed <= capacity) return;
        Storage grown = allocate(needed);
        std::copy(value.get(), value.get() + size, grown.get());
        adopt(std::move(grown), size, needed);
    }

    // data may point into this buffer: the old block lives until it is copied.
    void append(const T* data, int n) {
        if (n <= 0) return;
        if (size + n > capacity) {
            int newCapacity = std::max(size + n, capacity + capacity / 2 + 8);
            Storage grown = allocate(newCapacity);
            std::copy(value.get(), value.get() + size, grown.get());
            std::copy(data, data + n, grown.get() + size);
            adopt(std::move(grown), size + n, newCapacity);
            return;
        }
        std::copy(data, data + n, value.get() + size);
        size += n;
    }

    int cursor = 0;
    int size = 0;
    Storage value;
    int capacity = 0;  // the hidden reserve: never seen by callers
};

}  // namespace tools
