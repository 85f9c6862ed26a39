// The camera's frame list: free nodes at the head, ready frames (oldest first) up to the tail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/frame_data.h"

namespace Quorvex {

// One frame of the pool. It is in the list, held by the caller, or being filled.
struct LinkNode {
    LinkNode *prev = nullptr;
    LinkNode *next = nullptr;
    std::unique_ptr<AbstractData> data;
};

// Each operation takes the list's lock for itself only.
class LinkList {
  public:
    // Registers a new node as owned by this list and appends it at the tail as free.
    void addNode(std::unique_ptr<AbstractData> data);

    // Capture side: unlinks the head for refilling, recycling the oldest ready frame when no
    // node is free. Null when every node is held by the caller.
    LinkNode *takeHead();
    // Capture side: appends a filled node at the tail as the newest ready frame.
    void publish(LinkNode *node);

    // Caller side: unlinks the oldest ready frame and leases it to the caller; null if none.
    LinkNode *takeReady();
    // Caller side: takes back a leased node at the head, so that it is refilled first.
    // -1 when the node is not this list's or not leased (already released).
    int release(LinkNode *node);
    // Lease number of a node held by the caller; 0 when it is not held (or not this list's).
    uint64_t leaseOf(const LinkNode *node);

  private:
    void unlink(LinkNode *node);
    int indexOf(const LinkNode *node) const;

    LinkNode *tail = nullptr;
    LinkNode *head = nullptr;
    LinkNode *ready = nullptr;
    std::vector<std::unique_ptr<LinkNode>> nodes;
    // Per node: the lease number while the caller holds it, else 0. Lease numbers are never
    // reused, so a stale handle on a node that was handed out again is told apart.
    std::vector<uint64_t> leases;
    std::mutex lock;
};

}  // namespace Quorvex
