#include "protocols/WebSocketManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Connection handles are only compared and used as keys here; nothing is
// written, so made-up addresses do.
lws* fakeConnection(std::uintptr_t n) {
    return reinterpret_cast<lws*>(n * 16);
}

TEST(WebSocketManagerTest, NothingIsQueuedWithoutClientsOrForEmptyText) {
    WebSocketManager manager;
    manager.postMessage("{\"type\":\"devices\"}");
    EXPECT_FALSE(manager.hasPendingMessages());
    manager.add(fakeConnection(1));
    manager.postMessage("");
    EXPECT_FALSE(manager.hasPendingMessages());
    manager.postMessage("x");
    EXPECT_TRUE(manager.hasPendingMessages());
}

TEST(WebSocketManagerTest, SecondEstablishedEventDiscardsTheOldQueue) {
    WebSocketManager manager;
    manager.add(fakeConnection(1));
    manager.postMessage("x");
    manager.add(fakeConnection(1));
    EXPECT_EQ(manager.clientCount(), 1u);
    EXPECT_FALSE(manager.hasPendingMessages());
    manager.remove(fakeConnection(1));
    EXPECT_EQ(manager.clientCount(), 0u);
}

TEST(WebSocketManagerTest, ReceiveAssemblesFragmentsUpToTheBound) {
    WebSocketManager manager;
    lws* wsi = fakeConnection(1);
    manager.add(wsi);
    std::string message;
    EXPECT_EQ(manager.receive(wsi, "{\"type\":", 8, false, message), WebSocketManager::Received::Incomplete);
    EXPECT_EQ(manager.receive(wsi, "\"x\"}", 4, true, message), WebSocketManager::Received::Complete);
    EXPECT_EQ(message, "{\"type\":\"x\"}");

    // Exactly the bound is one message; one byte more is too big, however split.
    const std::string half(WebSocketManager::kMaxMessageBytes / 2, 'a');
    EXPECT_EQ(manager.receive(wsi, half.data(), half.size(), false, message),
              WebSocketManager::Received::Incomplete);
    EXPECT_EQ(manager.receive(wsi, half.data(), half.size(), true, message),
              WebSocketManager::Received::Complete);
    EXPECT_EQ(message.size(), WebSocketManager::kMaxMessageBytes);
    EXPECT_EQ(manager.receive(wsi, half.data(), half.size(), false, message),
              WebSocketManager::Received::Incomplete);
    EXPECT_EQ(manager.receive(wsi, half.data(), half.size() + 1, true, message),
              WebSocketManager::Received::TooBig);
    EXPECT_EQ(manager.receive(fakeConnection(2), "x", 1, true, message),
              WebSocketManager::Received::NoClient);
}

TEST(WebSocketManagerTest, OverflowingClientStopsQueueingWhileOthersKeepTheirs) {
    WebSocketManager manager;
    lws* slow = fakeConnection(1);
    lws* other = fakeConnection(2);
    manager.add(slow);
    const std::string chunk(WebSocketManager::kMaxQueuedBytes / 4, 'm');
    for (int i = 0; i < 4; ++i)
        manager.postMessage(chunk);
    // Both are exactly at the bound; the next message passes it for both, so
    // the second client joins now to see that only the full one is cut off.
    manager.add(other);
    manager.postMessage(chunk);
    EXPECT_TRUE(manager.hasPendingMessages());
    manager.remove(other);
    // The overflowed client still waits to be closed.
    EXPECT_TRUE(manager.hasPendingMessages());
}

} // namespace
