// The camera's frame list: free nodes at the head, ready frames (oldest first) up to the tail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camera/frame_data.h"
#include "camera/tof_sensor.h"

namespace Quorvex {

// One frame of the pool. It is in the list, held by the caller, or being filled.
struct LinkNode {
    LinkNode *prev = nullptr;
    LinkNode *next = nullptr;
    std::unique_ptr<AbstractData> data;
    // Which group the frame holds: its number among the groups captured since start (a gap
    // shows groups that were dropped) and the sensor's capture time of it.
    uint64_t index = 0;
    CaptureStamp stamp{};
};

class LinkList;

// A caller's place in the line of those waiting for ready frames, from construction until
// destruction: frames go to the callers in line in the order they joined it, so that callers
// on several threads take turns. A wait made of several calls (slices, between which the
// caller looks for signals) keeps its place across them.
class WaitTurn {
  public:
    // Joins the line of list; a turn of no list (null) waits in no line.
    explicit WaitTurn(LinkList *list);
    ~WaitTurn();
    WaitTurn(const WaitTurn &) = delete;
    WaitTurn &operator=(const WaitTurn &) = delete;

  private:
    friend class LinkList;
    LinkList *const list;
    WaitTurn *behind = nullptr;
};

// Each operation takes the list's lock for itself only. The list is also where both sides
// wait: the caller for a ready frame, the capture thread for a node to fill. Waits end when
// the list is shut (capture stopped).
class LinkList {
  public:
    using Clock = std::chrono::steady_clock;

    // Registers a new node as owned by this list and appends it at the tail as free.
    void addNode(std::unique_ptr<AbstractData> data);

    // Capture begins: waits may last until something arrives.
    void open();
    // Capture ends: every wait returns now, and later waits return at once.
    void shut();
    bool isOpen();

    // Capture side: unlinks the head for refilling, recycling the oldest ready frame when no
    // node is free. Null when every node is held by the caller.
    LinkNode *takeHead();
    // Capture side: like takeHead, but waits while every node is held; null once shut.
    LinkNode *waitHead();
    // Capture side: waits until a node could be taken; false once shut.
    bool waitForNode();
    // Capture side: waits for the duration unless the list is shut first; false once shut.
    bool pause(std::chrono::milliseconds duration);
    // Capture side: appends a filled node at the tail as the newest ready frame.
    void publish(LinkNode *node);

    // Caller side: unlinks the oldest ready frame and leases it to the caller; null if none.
    LinkNode *takeReady();
    // Caller side: like takeReady, but waits for a frame until the deadline (nullopt: without
    // limit) while the list is open, in turn behind the callers already waiting.
    LinkNode *waitReady(std::optional<Clock::time_point> deadline);
    // waitReady in turn's place: the caller with k callers ahead of it in line takes a frame
    // once more than k are ready.
    LinkNode *waitReady(WaitTurn &turn, std::optional<Clock::time_point> deadline);
    // Caller side: takes back a leased node at the head, so that it is refilled first.
    // -1 when the node is not this list's or not leased (already released).
    int release(LinkNode *node);
    // Lease number of a node held by the caller; 0 when it is not held (or not this list's).
    uint64_t leaseOf(const LinkNode *node);

  private:
    friend class WaitTurn;
    using Lock = std::unique_lock<std::mutex>;
    void unlink(LinkNode *node);
    int indexOf(const LinkNode *node) const;
    LinkNode *takeHeadLocked();
    LinkNode *takeReadyLocked();
    bool turnCame(const WaitTurn &turn) const;
    // Waits until done() holds, the list is shut or the deadline passed.
    template <typename Done>
    void waitUntil(Lock &guard, std::optional<Clock::time_point> deadline, Done done);

    LinkNode *tail = nullptr;
    LinkNode *head = nullptr;
    LinkNode *ready = nullptr;
    std::vector<std::unique_ptr<LinkNode>> nodes;
    // Per node: the lease number while the caller holds it, else 0. Lease numbers are never
    // reused, so a stale handle on a node that was handed out again is told apart.
    std::vector<uint64_t> leases;
    bool opened = false;
    // The callers waiting for frames, first in line first, each linked to the one behind it.
    WaitTurn *lineFront = nullptr;
    WaitTurn *lineBack = nullptr;
    // Guards every member above (the node's links and leases, opened and the line); taken by
    // both the capture thread and the callers' threads.
    std::mutex lock;
    // Signalled when a frame is published, a node released, a caller leaves the line, or the
    // list is opened or shut.
    std::condition_variable changed;
};

}  // namespace Quorvex
