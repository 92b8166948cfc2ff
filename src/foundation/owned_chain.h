// Owned singly linked chains whose nodes delete what follows them.
#pragma once

// Deletes the chain behind `head` node by node, so a long chain cannot
// exhaust the stack through nested destructors; `head` becomes null.
template <typename Node>
void DeleteOwnedChain(Node*& head, Node* Node::*link) {
    Node* rest = head;
    head = nullptr;
    while (rest != nullptr) {
        Node* after = rest->*link;
        rest->*link = nullptr;
        delete rest;
        rest = after;
    }
}
