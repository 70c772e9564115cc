#pragma once

// Per-contact tables of a stage, keyed by contact ID, whose storage is kept
// from frame to frame: the first N entries live inside the table, and only
// a touch with more contacts than that spills to the heap (whose room is
// then kept too). A stage holding them allocates nothing on a frame once it
// has seen its largest touch.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

// Entries in ascending ID order, as an ordered map iterates them. Adding or
// removing an entry moves the ones after it.
template <typename T, size_t N>
class CSortedIdTable {
public:
    using Entry = std::pair<uint32_t, T>;
    using iterator = Entry*;
    using const_iterator = const Entry*;

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    Entry* begin() { return data(); }
    Entry* end() { return data() + mSize; }
    const Entry* begin() const { return data(); }
    const Entry* end() const { return data() + mSize; }

    // The entry of an ID, or end().
    Entry* find(uint32_t id_I)
    {
        Entry* at = LowerBound(id_I);
        return at != end() && at->first == id_I ? at : end();
    }
    const Entry* find(uint32_t id_I) const { return const_cast<CSortedIdTable*>(this)->find(id_I); }

    // The value of an ID, made with the default value when missing.
    T& operator[](uint32_t id_I)
    {
        Entry* at = LowerBound(id_I);
        if (at != end() && at->first == id_I) {
            return at->second;
        }
        const size_t index = static_cast<size_t>(at - begin());
        Append(Entry(id_I, T()));
        std::rotate(begin() + index, end() - 1, end());
        return begin()[index].second;
    }

    template <typename Pred>
    void erase_if(Pred pred_I)
    {
        Entry* kept = std::remove_if(begin(), end(), pred_I);
        const size_t count = static_cast<size_t>(kept - begin());
        // Values let go now, as an erased map node would.
        std::fill(kept, end(), Entry());
        Resize(count);
    }

    void clear()
    {
        std::fill(begin(), end(), Entry());
        Resize(0);
    }

private:
    Entry* data() { return mSpilled ? mSpill.data() : mInline.data(); }
    const Entry* data() const { return mSpilled ? mSpill.data() : mInline.data(); }

    Entry* LowerBound(uint32_t id_I)
    {
        return std::lower_bound(begin(), end(), id_I, [](const Entry& e, uint32_t id) { return e.first < id; });
    }

    void Append(const Entry& entry_I)
    {
        if (!mSpilled && mSize == N) {
            mSpill.assign(mInline.begin(), mInline.end());
            mSpilled = true;
        }
        if (mSpilled) {
            mSpill.push_back(entry_I);
        } else {
            mInline[mSize] = entry_I;
        }
        ++mSize;
    }

    void Resize(size_t size_I)
    {
        mSize = size_I;
        if (mSpilled) {
            mSpill.resize(size_I);
            if (size_I <= N) {
                std::copy(mSpill.begin(), mSpill.end(), mInline.begin());
                mSpill.clear();
                mSpilled = false;
            }
        }
    }

    std::array<Entry, N> mInline{};
    std::vector<Entry> mSpill;
    size_t mSize = 0;
    bool mSpilled = false;
};

// Entries that stay where they are until the table is cleared: a reference
// to one remains good while others are added. Found by a linear search.
template <typename T, size_t N>
class CStableIdTable {
public:
    size_t size() const { return mInlineSize + mSpill.size(); }

    // Null when the ID has no entry.
    T* find(uint32_t id_I)
    {
        for (size_t i = 0; i < mInlineSize; ++i) {
            if (mInline[i].id == id_I) {
                return &mInline[i].value;
            }
        }
        for (SEntry& entry : mSpill) {
            if (entry.id == id_I) {
                return &entry.value;
            }
        }
        return nullptr;
    }
    const T* find(uint32_t id_I) const { return const_cast<CStableIdTable*>(this)->find(id_I); }

    // The value of an ID, made with the default value when missing.
    T& operator[](uint32_t id_I)
    {
        if (T* found = find(id_I)) {
            return *found;
        }
        if (mInlineSize < N) {
            mInline[mInlineSize] = SEntry{id_I, T()};
            return mInline[mInlineSize++].value;
        }
        mSpill.push_back(SEntry{id_I, T()});
        return mSpill.back().value;
    }

    // As an ordered map's at(): a missing ID throws.
    const T& at(uint32_t id_I) const
    {
        if (const T* found = find(id_I)) {
            return *found;
        }
        throw std::out_of_range("no entry for the contact");
    }

    void clear()
    {
        for (size_t i = 0; i < mInlineSize; ++i) {
            mInline[i] = SEntry{0, T()};
        }
        mInlineSize = 0;
        mSpill.clear();
    }

private:
    struct SEntry {
        uint32_t id;
        T value;
    };

    std::array<SEntry, N> mInline;
    size_t mInlineSize = 0;
    std::deque<SEntry> mSpill;
};
