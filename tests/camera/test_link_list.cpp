// The frame list's line of callers waiting for frames: served in the order they joined it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "camera/link_list.h"

using namespace Quorvex;

namespace {

// Checks who gets a published frame when several callers wait on a LinkList. SetUp gives a test a
// fresh list of three nodes and opens it before anything is published; the tests hand no node
// back, so they capture at most twice. A WaitTurn takes its place in line when it is constructed,
// and poll() asks for a frame from that place without blocking.
class LinkListTurns : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            list.addNode(std::make_unique<RawData>(kFrameWidth, kFrameHeight));
        }
        list.open();
    }
    // Publishes the next captured frame, as the capture thread does.
    void capture() { list.publish(list.takeHead()); }
    // A look without waiting, in turn's place in line.
    LinkNode *poll(WaitTurn &turn) { return list.waitReady(turn, LinkList::Clock::now()); }

    LinkList list;
};

TEST_F(LinkListTurns, ACallerTakesAFrameOnceMoreAreReadyThanCallersAheadOfIt) {
    WaitTurn first(&list);
    WaitTurn second(&list);
    WaitTurn third(&list);
    capture();
    EXPECT_EQ(poll(second), nullptr) << "one frame ready, one caller ahead";
    EXPECT_EQ(list.waitReady(LinkList::Clock::now()), nullptr) << "a newcomer waits behind";
    capture();
    EXPECT_NE(poll(second), nullptr) << "two frames ready, one caller ahead";
    // Having taken a frame, second still holds its place: third counts two callers ahead until
    // their WaitTurn objects are gone.
    EXPECT_EQ(poll(third), nullptr) << "one frame ready, two callers ahead";
    EXPECT_NE(poll(first), nullptr);
}

TEST_F(LinkListTurns, ThoseAheadLeavingWakeTheNextInLine) {
    std::optional<WaitTurn> first(std::in_place, &list);
    WaitTurn second(&list);
    capture();
    auto waiting = std::async(std::launch::async, [&] {
        // The deadline lies far beyond the five seconds allowed below, so a result within them
        // comes from first leaving the line, not from a timeout.
        return list.waitReady(second, LinkList::Clock::now() + std::chrono::seconds(30));
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    first.reset();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(waiting.get(), nullptr);
}

TEST_F(LinkListTurns, OnceShutTheFramesLeftGoToWhoeverAsks) {
    WaitTurn first(&list);
    WaitTurn second(&list);
    capture();
    list.shut();
    EXPECT_NE(poll(second), nullptr);
    EXPECT_EQ(poll(first), nullptr);
}

}  // namespace
