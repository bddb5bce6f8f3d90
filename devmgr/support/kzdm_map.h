// KzDMMap: an ordered map over the red-black tree. An iterator is a node
// pointer; null is the end.
#pragma once

#include <cstddef>

#include "devmgr/support/kzdm_red_black_tree.h"

template <typename K, typename V>
class KzDMMap {
  public:
    using Tree = KzDMRedBlackTree<K, V>;
    using Iterator = typename Tree::Node*;

    // The value for the key, inserting a default value when the key is missing.
    V& operator[](const K& key) {
        Iterator found = tree_.Find(key);
        if (found == nullptr) {
            found = tree_.MakeNode(key, V{});
            tree_.InsertNode(found);
        }
        return found->value;
    }
    Iterator Find(const K& key) const { return tree_.Find(key); }
    void Erase(Iterator it) {
        if (it != nullptr) {
            tree_.EraseNode(it);
        }
    }
    Iterator First() const { return tree_.First(); }
    static Iterator Next(Iterator it) { return Tree::Next(it); }
    // Counted by walking the tree.
    std::size_t Count() const {
        std::size_t n = 0;
        for (Iterator it = First(); it != nullptr; it = Next(it)) {
            ++n;
        }
        return n;
    }
    const Tree& TheTree() const { return tree_; }

  private:
    Tree tree_;
};
