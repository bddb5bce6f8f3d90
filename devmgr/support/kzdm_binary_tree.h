// KzDMBinaryTree: an unbalanced binary search tree whose node making,
// insertion and erasure are virtual, so that KzDMRedBlackTree can keep the
// same nodes balanced. Equal keys go to the right. Nodes are owned by the
// tree and deleted with it.
#pragma once

#include <cstddef>

template <typename K, typename V>
class KzDMBinaryTree {
  public:
    struct Node {
        Node(const K& k, const V& v) : key(k), value(v) {}
        virtual ~Node() = default;
        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };

    KzDMBinaryTree() = default;
    virtual ~KzDMBinaryTree() { Free(root_); }
    KzDMBinaryTree(const KzDMBinaryTree&) = delete;
    KzDMBinaryTree& operator=(const KzDMBinaryTree&) = delete;

    virtual Node* MakeNode(const K& key, const V& value) { return new Node(key, value); }
    virtual void InsertNode(Node* node) { LinkAsLeaf(node); }
    // Unlinks and deletes the node.
    virtual void EraseNode(Node* node) {
        if (node->left != nullptr && node->right != nullptr) {
            SwapWithSuccessor(node);
        }
        Node* child = node->left != nullptr ? node->left : node->right;
        Replace(node, child);
        delete node;
    }

    Node* Root() const { return root_; }
    Node* Find(const K& key) const {
        Node* n = root_;
        while (n != nullptr && (key < n->key || n->key < key)) {
            n = key < n->key ? n->left : n->right;
        }
        return n;
    }
    Node* First() const { return root_ == nullptr ? nullptr : Leftmost(root_); }
    static Node* Next(Node* n) {
        if (n->right != nullptr) {
            return Leftmost(n->right);
        }
        Node* p = n->parent;
        while (p != nullptr && n == p->right) {
            n = p;
            p = p->parent;
        }
        return p;
    }

  protected:
    static Node* Leftmost(Node* n) {
        while (n->left != nullptr) {
            n = n->left;
        }
        return n;
    }
    void LinkAsLeaf(Node* node) {
        Node* parent = nullptr;
        Node** slot = &root_;
        while (*slot != nullptr) {
            parent = *slot;
            slot = node->key < parent->key ? &parent->left : &parent->right;
        }
        node->parent = parent;
        *slot = node;
    }
    // Puts `with` (or nothing) where `node` hangs.
    void Replace(Node* node, Node* with) {
        if (with != nullptr) {
            with->parent = node->parent;
        }
        if (node->parent == nullptr) {
            root_ = with;
        } else if (node == node->parent->left) {
            node->parent->left = with;
        } else {
            node->parent->right = with;
        }
    }
    // Moves the in-order successor's place to `node` and `node` to the
    // successor's place (links only, so iterators to other nodes stay good);
    // `node` then has at most one child.
    virtual void SwapWithSuccessor(Node* node) {
        Node* s = Leftmost(node->right);
        Node* sParent = s->parent;
        Node* sRight = s->right;
        Replace(node, s);
        s->left = node->left;
        s->left->parent = s;
        if (sParent == node) {
            s->right = node;
            node->parent = s;
        } else {
            s->right = node->right;
            s->right->parent = s;
            sParent->left = node;
            node->parent = sParent;
        }
        node->left = nullptr;
        node->right = sRight;
        if (sRight != nullptr) {
            sRight->parent = node;
        }
    }
    void RotateLeft(Node* x) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left != nullptr) {
            y->left->parent = x;
        }
        Replace(x, y);
        y->left = x;
        x->parent = y;
    }
    void RotateRight(Node* x) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right != nullptr) {
            y->right->parent = x;
        }
        Replace(x, y);
        y->right = x;
        x->parent = y;
    }

  private:
    static void Free(Node* n) {
        while (n != nullptr) {
            Free(n->left);
            Node* right = n->right;
            delete n;
            n = right;
        }
    }
    Node* root_ = nullptr;
};
