// KzDMRedBlackTree: the binary tree kept balanced. Nodes carry a colour byte
// (1 red, 0 black); insertion and erasure restore the red-black rules with
// recolouring and rotations, so every path from the root to a leaf has the
// same number of black nodes and no red node has a red child.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_binary_tree.h"

// Keeps the binary tree balanced by giving each node a colour and, after each link or unlink done
// by the base class, restoring the colour rules with recolouring and rotations. Every node must
// come from MakeNode, because Colour and SetColour cast any node to RedBlackNode. Erasing a node
// with two children first swaps its colour with its successor's, so that the colours stay with the
// positions while the nodes move.
template <typename K, typename V>
class KzDMRedBlackTree : public KzDMBinaryTree<K, V> {
    using Base = KzDMBinaryTree<K, V>;

  public:
    using typename Base::Node;
    static constexpr std::uint8_t kRed = 1;
    static constexpr std::uint8_t kBlack = 0;

    struct RedBlackNode : Node {
        RedBlackNode(const K& k, const V& v) : Node(k, v) {}
        // New nodes start red, so linking one never changes any path's black count.
        std::uint8_t colour = kRed;
    };

    static std::uint8_t Colour(const Node* n) {
        return n == nullptr ? kBlack : static_cast<const RedBlackNode*>(n)->colour;
    }

    Node* MakeNode(const K& key, const V& value) override { return new RedBlackNode(key, value); }

    void InsertNode(Node* node) override {
        this->LinkAsLeaf(node);
        SetColour(node, kRed);
        Node* x = node;
        // The loop runs only while x and its parent are both red.
        while (x != this->Root() && Colour(x->parent) == kRed) {
            Node* p = x->parent;
            Node* g = p->parent;  // a red node is never the root, so it has a parent
            const bool leftSide = p == g->left;
            Node* uncle = leftSide ? g->right : g->left;
            // Red uncle: recolouring fixes this level and moves the problem two levels up; the
            // root is blackened after the loop.
            if (Colour(uncle) == kRed) {
                SetColour(p, kBlack);
                SetColour(uncle, kBlack);
                SetColour(g, kRed);
                x = g;
                continue;
            }
            // Inner child: rotating at the parent first makes x the outer child, which the
            // straight-line case below handles.
            if (x == (leftSide ? p->right : p->left)) {
                x = p;
                leftSide ? this->RotateLeft(x) : this->RotateRight(x);
                p = x->parent;
            }
            SetColour(p, kBlack);
            SetColour(g, kRed);
            // After this rotation p is a black subtree root, so x's parent is black and the loop
            // ends.
            leftSide ? this->RotateRight(g) : this->RotateLeft(g);
        }
        // Recolouring can leave the root red; making it black adds one black to every path alike.
        SetColour(this->Root(), kBlack);
    }

    void EraseNode(Node* node) override {
        if (node->left != nullptr && node->right != nullptr) {
            this->SwapWithSuccessor(node);  // node now sits where its successor was
        }
        Node* child = node->left != nullptr ? node->left : node->right;
        Node* parent = node->parent;
        // Read after the swap, so this is the colour of the position being removed.
        const std::uint8_t removedColour = Colour(node);
        this->Replace(node, child);
        delete node;
        // Removing a red node leaves black counts unchanged, so only a black removal needs repair;
        // parent is kept because child may be null.
        if (removedColour == kBlack) {
            RepairAfterErase(child, parent);
        }
    }

  protected:
    void SwapWithSuccessor(Node* node) override {
        Node* s = Base::Leftmost(node->right);
        // Colours are swapped before the links, so each position keeps its colour and the node
        // unlinked in EraseNode carries the successor's.
        const std::uint8_t c = Colour(node);
        SetColour(node, Colour(s));
        SetColour(s, c);
        Base::SwapWithSuccessor(node);
    }

  private:
    static void SetColour(Node* n, std::uint8_t colour) {
        if (n != nullptr) {
            static_cast<RedBlackNode*>(n)->colour = colour;
        }
    }

    // `x` (possibly empty) carries an extra black below `parent`.
    void RepairAfterErase(Node* x, Node* parent) {
        // A red x ends the loop and is blackened at the end, absorbing the extra black.
        while (x != this->Root() && Colour(x) == kBlack) {
            const bool leftSide = x == parent->left;
            Node* w = leftSide ? parent->right : parent->left;
            // Red sibling: rotating at the parent gives x a black sibling, which the cases below
            // handle.
            if (Colour(w) == kRed) {
                SetColour(w, kBlack);
                SetColour(parent, kRed);
                leftSide ? this->RotateLeft(parent) : this->RotateRight(parent);
                w = leftSide ? parent->right : parent->left;
            }
            Node* nearChild = leftSide ? w->left : w->right;
            Node* farChild = leftSide ? w->right : w->left;
            // Both of the sibling's children are black: the sibling turns red and the extra black
            // moves up to the parent.
            if (Colour(nearChild) == kBlack && Colour(farChild) == kBlack) {
                SetColour(w, kRed);
                x = parent;
                parent = x->parent;
                continue;
            }
            // Only the near child is red: rotating at the sibling makes that red node the new
            // sibling, with the old sibling, now red, as its far child.
            if (Colour(farChild) == kBlack) {
                SetColour(nearChild, kBlack);
                SetColour(w, kRed);
                leftSide ? this->RotateRight(w) : this->RotateLeft(w);
                w = leftSide ? parent->right : parent->left;
                farChild = leftSide ? w->right : w->left;
            }
            SetColour(w, Colour(parent));
            SetColour(parent, kBlack);
            SetColour(farChild, kBlack);
            // This rotation absorbs the extra black; setting x to the root ends the loop.
            leftSide ? this->RotateLeft(parent) : this->RotateRight(parent);
            x = this->Root();
        }
        SetColour(x, kBlack);
    }
};
