// KzMap: the library's ordered map, a red-black tree of nodes that it owns
// (the device-manager library's tree, whose layout and rules it shares: equal
// keys go to the right, a node is made, inserted and erased through the
// tree's virtual operations). Keys are ordered by operator<: unsigned for the
// number keys, KzStringEx::Compare for texts.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_red_black_tree.h"

template <typename K, typename V>
class KzMap : public KzDMRedBlackTree<K, V> {
    using Tree = KzDMRedBlackTree<K, V>;

  public:
    using Node = typename Tree::Node;

    // The node of the key (of equal keys, the one nearer the root), or null.
    Node* Find(const K& key) const { return Tree::Find(key); }
    void Insert(Node* node) { this->InsertNode(node); }
    Node* Insert(const K& key, const V& value) {
        Node* node = this->MakeNode(key, value);
        this->InsertNode(node);
        return node;
    }
    // Removes and destroys the node; answers the node that followed it.
    Node* Erase(Node* node) {
        Node* next = Tree::Next(node);
        this->EraseNode(node);
        return next;
    }
    // The value of the key, a default value inserted when it is absent.
    V& GetOrAdd(const K& key) {
        Node* found = Find(key);
        return (found != nullptr ? found : Insert(key, V{}))->value;
    }
    std::uint32_t Count() const {
        std::uint32_t n = 0;
        for (Node* it = this->First(); it != nullptr; it = Tree::Next(it)) {
            ++n;
        }
        return n;
    }
};
