#pragma once

// Storage for what a frame holds, so that a frame reused report after report
// stops allocating once it has held its largest contents: a node pool for
// lists and a short vector kept in place.

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// Blocks of one size, kept when given back and handed out again. Not
// thread-safe: a pool serves the lists of one frame.
class NodePool {
public:
    NodePool() = default;
    ~NodePool()
    {
        while (mFree != nullptr) {
            Block* next = mFree->next;
            ::operator delete(mFree);
            mFree = next;
        }
    }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    void* Take(std::size_t bytes)
    {
        if (mBlockSize == 0 && bytes >= sizeof(Block)) {
            mBlockSize = bytes;
        }
        if (bytes == mBlockSize && mFree != nullptr) {
            Block* block = mFree;
            mFree = block->next;
            return block;
        }
        return ::operator new(bytes);
    }

    void Give(void* memory, std::size_t bytes) noexcept
    {
        if (bytes != mBlockSize) {
            ::operator delete(memory);
            return;
        }
        Block* block = static_cast<Block*>(memory);
        block->next = mFree;
        mFree = block;
    }

private:
    struct Block {
        Block* next;
    };
    Block* mFree = nullptr;
    std::size_t mBlockSize = 0;
};

// Allocates a container's nodes from a pool. A copy of a container gets a
// pool of its own (copies may go to other threads); an assigned container
// keeps its pool and reuses its nodes; a moved one takes its pool along.
template <typename T>
class NodePoolAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    NodePoolAllocator() : mPool(std::make_shared<NodePool>()) {}
    template <typename U>
    NodePoolAllocator(const NodePoolAllocator<U>& other) noexcept : mPool(other.mPool)
    {
    }

    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(mPool->Take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { mPool->Give(p, n * sizeof(T)); }

    NodePoolAllocator select_on_container_copy_construction() const { return NodePoolAllocator(); }

    template <typename U>
    bool operator==(const NodePoolAllocator<U>& other) const noexcept
    {
        return mPool == other.mPool;
    }

private:
    template <typename U>
    friend class NodePoolAllocator;

    std::shared_ptr<NodePool> mPool;
};

// A vector whose first N elements live inside it; only more spill to the
// heap. The room inside is left unset until used, as a vector's is: a
// snapshot of a frame's events is made many times a frame.
template <typename T, std::size_t N>
class InlineVector {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    InlineVector() {}

    void push_back(const T& value)
    {
        if (mSize < N) {
            new (&mInline.items[mSize]) T(value);
        } else {
            if (mSize == N) {
                mSpill.reserve(2 * N);
                mSpill.assign(mInline.items, mInline.items + N);
            }
            mSpill.push_back(value);
        }
        ++mSize;
    }

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    T* data() { return mSize > N ? mSpill.data() : mInline.items; }
    const T* data() const { return mSize > N ? mSpill.data() : mInline.items; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + mSize; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + mSize; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[mSize - 1]; }
    const T& back() const { return data()[mSize - 1]; }

private:
    // Copies take the bytes of the room as they are.
    union Slots {
        Slots() {}
        T items[N];
    };
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

    Slots mInline;
    std::vector<T> mSpill;
    std::size_t mSize = 0;
};

// A list of references whose first N live inside it; only more spill to the
// heap. Iterates, indexes and copies as a vector of reference_wrapper does.
template <typename T, std::size_t N>
class InlineRefs {
public:
    using value_type = std::reference_wrapper<T>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    InlineRefs() {}
    InlineRefs(const InlineRefs& other) { *this = other; }
    InlineRefs& operator=(const InlineRefs& other)
    {
        if (this != &other) {
            mSize = 0;
            mSpill.clear();
            for (const value_type& ref : other) {
                push_back(ref.get());
            }
        }
        return *this;
    }

    void push_back(T& item)
    {
        if (mSize < N) {
            new (&mInline.items[mSize]) value_type(item);
        } else {
            if (mSize == N) {
                mSpill.reserve(2 * N);
                mSpill.assign(mInline.items, mInline.items + N);
            }
            mSpill.emplace_back(item);
        }
        ++mSize;
    }

    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    value_type* data() { return mSize > N ? mSpill.data() : mInline.items; }
    const value_type* data() const { return mSize > N ? mSpill.data() : mInline.items; }
    value_type& operator[](std::size_t i) { return data()[i]; }
    const value_type& operator[](std::size_t i) const { return data()[i]; }
    iterator begin() { return data(); }
    iterator end() { return data() + mSize; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + mSize; }
    value_type& front() { return data()[0]; }
    const value_type& front() const { return data()[0]; }
    value_type& back() { return data()[mSize - 1]; }
    const value_type& back() const { return data()[mSize - 1]; }

private:
    // Storage for references not made yet: a reference has no empty state.
    union Slots {
        Slots() {}
        value_type items[N];
    };
    static_assert(std::is_trivially_copyable_v<value_type> && std::is_trivially_destructible_v<value_type>);

    Slots mInline;
    std::vector<value_type> mSpill;
    std::size_t mSize = 0;
};
