// The camera's frame list with its lease bookkeeping.
#include "camera/link_list.h"

#include <atomic>

namespace Quorvex {
namespace {

uint64_t nextLease() {
    // Process-wide, so that a lease number is never reused by another list either.
    static std::atomic<uint64_t> counter{0};
    // Incrementing before returning makes the first lease 1, so 0 stays free to mean "not leased".
    return ++counter;
}

}  // namespace

WaitTurn::WaitTurn(LinkList *list) : list(list) {
    if (list == nullptr) return;
    std::lock_guard<std::mutex> guard(list->lock);
    if (list->lineBack != nullptr) {
        list->lineBack->behind = this;
    } else {
        list->lineFront = this;
    }
    list->lineBack = this;
}

// Leaving the line moves those behind up: one of them may take a frame now.
WaitTurn::~WaitTurn() {
    if (list == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(list->lock);
        WaitTurn *ahead = nullptr;
        // The line is linked front to back only, so the predecessor is found by walking from the
        // front. With A, B, C in line and B leaving, ahead ends at A, whose behind becomes C; a
        // null ahead means this turn was the front.
        for (WaitTurn *turn = list->lineFront; turn != this; turn = turn->behind) ahead = turn;
        (ahead != nullptr ? ahead->behind : list->lineFront) = behind;
        if (list->lineBack == this) list->lineBack = ahead;
    }
    list->changed.notify_all();
}

// Leaves ready alone, so the new node counts as free only while no ready frame stands before it in
// the chain. nodes and leases grow together because one index serves both.
void LinkList::addNode(std::unique_ptr<AbstractData> data) {
    auto node = std::make_unique<LinkNode>();
    node->data = std::move(data);
    std::lock_guard<std::mutex> guard(lock);
    node->prev = tail;
    if (tail != nullptr) tail->next = node.get();
    tail = node.get();
    if (head == nullptr) head = node.get();
    nodes.push_back(std::move(node));
    leases.push_back(0);
}

// Removes node from the chain, keeping head, tail and the neighbours consistent.
void LinkList::unlink(LinkNode *node) {
    // Clears the node's own links and does not touch ready, so a caller taking the ready node must
    // advance ready first.
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (head == node) head = node->next;
    if (tail == node) tail = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

// Compares addresses without dereferencing node, so a pointer foreign to this list just yields -1.
int LinkList::indexOf(const LinkNode *node) const {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].get() == node) return static_cast<int>(i);
    }
    return -1;
}

void LinkList::open() {
    std::lock_guard<std::mutex> guard(lock);
    opened = true;
}

void LinkList::shut() {
    {
        std::lock_guard<std::mutex> guard(lock);
        opened = false;
    }
    changed.notify_all();
}

bool LinkList::isOpen() {
    std::lock_guard<std::mutex> guard(lock);
    return opened;
}

template <typename Done>
void LinkList::waitUntil(Lock &guard, std::optional<Clock::time_point> deadline, Done done) {
    // Evaluated under the lock at every wake-up. Being shut also ends the wait, so callers look at
    // opened afterwards to tell the two apart.
    const auto over = [&] { return !opened || done(); };
    if (deadline) {
        changed.wait_until(guard, *deadline, over);
    } else {
        changed.wait(guard, over);
    }
}

// With a chain of free F, then ready R1 and R2, the first call takes F and leaves ready at R1; the
// next takes R1, dropping that frame, and moves ready to R2.
LinkNode *LinkList::takeHeadLocked() {
    LinkNode *node = head;
    if (node == nullptr) return nullptr;
    if (node == ready) ready = node->next;
    unlink(node);
    return node;
}

LinkNode *LinkList::takeHead() {
    std::lock_guard<std::mutex> guard(lock);
    return takeHeadLocked();
}

LinkNode *LinkList::waitHead() {
    Lock guard(lock);
    waitUntil(guard, std::nullopt, [this] { return head != nullptr; });
    return opened ? takeHeadLocked() : nullptr;
}

bool LinkList::waitForNode() {
    Lock guard(lock);
    waitUntil(guard, std::nullopt, [this] { return head != nullptr; });
    return opened;
}

bool LinkList::pause(std::chrono::milliseconds duration) {
    Lock guard(lock);
    // The condition never holds, so notifications meant for other waiters do not cut the pause
    // short.
    waitUntil(guard, Clock::now() + duration, [] { return false; });
    return opened;
}

void LinkList::publish(LinkNode *node) {
    {
        std::lock_guard<std::mutex> guard(lock);
        node->prev = tail;
        node->next = nullptr;
        if (tail != nullptr) tail->next = node;
        tail = node;
        if (head == nullptr) head = node;
        // An older ready frame keeps its place; ready moves here only when none was left.
        if (ready == nullptr) ready = node;
    }
    changed.notify_all();
}

LinkNode *LinkList::takeReadyLocked() {
    LinkNode *node = ready;
    if (node == nullptr) return nullptr;
    ready = node->next;
    unlink(node);
    leases[indexOf(node)] = nextLease();
    return node;
}

LinkNode *LinkList::takeReady() {
    std::lock_guard<std::mutex> guard(lock);
    return takeReadyLocked();
}

// True when more frames are ready than callers wait in line ahead of turn.
bool LinkList::turnCame(const WaitTurn &turn) const {
    // Steps through ready frames and waiting callers together: with two frames ready, the third in
    // line runs out of frames and gets false. The turn must stand in this list's line, since
    // reaching it ends the walk.
    const LinkNode *frame = ready;
    for (const WaitTurn *ahead = lineFront; ahead != &turn; ahead = ahead->behind) {
        if (frame == nullptr) return false;
        frame = frame->next;
    }
    return frame != nullptr;
}

LinkNode *LinkList::waitReady(std::optional<Clock::time_point> deadline) {
    // Joining and leaving the line each lock the same non-recursive mutex, so both happen outside
    // the inner call's guard.
    WaitTurn turn(this);
    return waitReady(turn, deadline);
}

LinkNode *LinkList::waitReady(WaitTurn &turn, std::optional<Clock::time_point> deadline) {
    Lock guard(lock);
    waitUntil(guard, deadline, [&] { return turnCame(turn); });
    // Once shut, the frames left go to whoever asks: no one waits for them any longer.
    return turnCame(turn) || !opened ? takeReadyLocked() : nullptr;
}

int LinkList::release(LinkNode *node) {
    std::lock_guard<std::mutex> guard(lock);
    const int index = indexOf(node);
    // Checked before any link changes, so a second release cannot put the node into the chain
    // twice.
    if (index < 0 || leases[index] == 0) return -1;
    leases[index] = 0;
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr) head->prev = node;
    head = node;
    if (tail == nullptr) tail = node;
    changed.notify_all();  // a capture thread waiting for a node to fill
    return 0;
}

uint64_t LinkList::leaseOf(const LinkNode *node) {
    std::lock_guard<std::mutex> guard(lock);
    const int index = indexOf(node);
    return index < 0 ? 0 : leases[index];
}

}  // namespace Quorvex
