// The library's two sorts over arrays of pointers. A comparator takes the
// addresses of two elements and a context and answers negative, 0 or
// positive; elements that compare equal end in no particular order.
#pragma once

#include <cstdint>
#include <utility>

#include "applib/support/kz_array.h"

template <typename T>
using KzSortCompare = int (*)(const T* a, const T* b, void* context);

// Quick sort of items[first] .. items[last], the first element of each range
// its pivot. It recurses into the smaller part and loops over the larger, so
// that an input already in order needs no deep stack.
template <typename T>
void KzSortQuick(T* items, std::int32_t first, std::int32_t last, KzSortCompare<T> compare,
                 void* context) {
    while (first < last) {
        std::int32_t split = first;
        for (std::int32_t i = first + 1; i <= last; ++i) {
            if (compare(&items[i], &items[first], context) < 0) {
                std::swap(items[++split], items[i]);
            }
        }
        std::swap(items[first], items[split]);
        if (split - first < last - split) {
            KzSortQuick(items, first, split - 1, compare, context);
            first = split + 1;
        } else {
            KzSortQuick(items, split + 1, last, compare, context);
            last = split - 1;
        }
    }
}

// Heap sort of the elements in use of an array.
template <typename T>
void KzSortHeap(KzArray<T>& array, KzSortCompare<T> compare, void* context) {
    const std::uint32_t count = array.Count();
    auto siftDown = [&](std::uint32_t root, std::uint32_t size) {
        for (;;) {
            std::uint32_t largest = root;
            const std::uint32_t left = 2 * root + 1;
            const std::uint32_t right = left + 1;
            if (left < size && compare(&array.At(left), &array.At(largest), context) > 0) {
                largest = left;
            }
            if (right < size && compare(&array.At(right), &array.At(largest), context) > 0) {
                largest = right;
            }
            if (largest == root) {
                return;
            }
            std::swap(array.At(root), array.At(largest));
            root = largest;
        }
    };
    for (std::uint32_t i = count / 2; i > 0; --i) {
        siftDown(i - 1, count);
    }
    for (std::uint32_t end = count; end > 1; --end) {
        std::swap(array.At(0), array.At(end - 1));
        siftDown(0, end - 1);
    }
}
