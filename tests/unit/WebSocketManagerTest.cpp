#include "server/WebSocketManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

using Kind = WebSocketManager::LiveKind;
using Stream = WebSocketManager::Stream;

std::vector<std::string> drain(WebSocketManager& manager, lws* wsi) {
    std::vector<std::string> taken;
    while (auto message = manager.takeNextMessage(wsi))
        taken.push_back(*message);
    return taken;
}

// A client reading 20 messages a second fell behind for ever: its replies
// waited behind seconds of stale readings.
TEST(WebSocketManagerTest, RepliesGoBeforeLiveDataAndNewerReadingsReplaceUntakenOnes) {
    WebSocketManager manager;
    lws* slow = fakeConnection(1);
    manager.add(slow);
    manager.setStream(slow, Stream::Started);
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":\"tarvik" + n + "\"}");
        manager.postLiveMessage(Kind::MouseMetrics, "pelago", "{\"m\":\"pelago" + n + "\"}");
        manager.postLiveMessage(Kind::BioMetrics, "olrensense", "{\"b\":" + n + "}");
        if (i == 30)
            manager.postMessage("{\"type\":\"serverInfo\"}");
    }
    manager.postMessage("{\"type\":\"devices\"}");
    // The replies first, in their order; then one reading per kind and
    // mouse, the newest, in the order the kinds were first posted.
    EXPECT_EQ(drain(manager, slow),
              (std::vector<std::string>{"{\"type\":\"serverInfo\"}", "{\"type\":\"devices\"}",
                                        "{\"m\":\"tarvik49\"}", "{\"m\":\"pelago49\"}", "{\"b\":49}"}));
    EXPECT_FALSE(manager.hasPendingMessages());
}

TEST(WebSocketManagerTest, AClientThatKeepsUpGetsEverythingInTheOrderPosted) {
    WebSocketManager manager;
    lws* wsi = fakeConnection(1);
    manager.add(wsi);
    manager.setStream(wsi, Stream::Started);
    for (int pass = 0; pass < 3; ++pass) {
        manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":1}");
        manager.postMessage("{\"type\":\"serverInfo\"}");
        manager.postLiveMessage(Kind::BioRaw, "olrensense", "{\"hr\":1}");
        EXPECT_EQ(drain(manager, wsi),
                  (std::vector<std::string>{"{\"m\":1}", "{\"type\":\"serverInfo\"}", "{\"hr\":1}"}));
    }
    // Once it fell behind, and caught up again, the order is the posted one again.
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":1}");
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":2}");
    manager.postMessage("{\"type\":\"devices\"}");
    EXPECT_EQ(drain(manager, wsi), (std::vector<std::string>{"{\"type\":\"devices\"}", "{\"m\":2}"}));
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":3}");
    manager.postMessage("{\"type\":\"devices\"}");
    EXPECT_EQ(drain(manager, wsi), (std::vector<std::string>{"{\"m\":3}", "{\"type\":\"devices\"}"}));
}

TEST(WebSocketManagerTest, RawSamplesKeepTheirOrderUpToTheBoundAndCountWhatWasDropped) {
    WebSocketManager manager;
    lws* slow = fakeConnection(1);
    manager.add(slow);
    manager.setStream(slow, Stream::Started);
    const std::size_t extra = 12;
    for (std::size_t i = 0; i < WebSocketManager::kMaxQueuedRawSamples + extra; ++i)
        manager.postLiveMessage(Kind::BioRaw, "olrensense", "{\"hr\":" + std::to_string(i) + "}");
    const std::vector<std::string> taken = drain(manager, slow);
    ASSERT_EQ(taken.size(), WebSocketManager::kMaxQueuedRawSamples);
    EXPECT_EQ(taken.front(), "{\"hr\":12,\"dropped\":12}");
    EXPECT_EQ(taken[1], "{\"hr\":13}");
    EXPECT_EQ(taken.back(),
              "{\"hr\":" + std::to_string(WebSocketManager::kMaxQueuedRawSamples + extra - 1) + "}");

    // A client that keeps up loses nothing and sees no count.
    for (int i = 0; i < 3; ++i) {
        manager.postLiveMessage(Kind::BioRaw, "olrensense", "{\"hr\":" + std::to_string(i) + "}");
        EXPECT_EQ(drain(manager, slow), std::vector<std::string>{"{\"hr\":" + std::to_string(i) + "}"});
    }
}

TEST(WebSocketManagerTest, LiveDataGoesToStartedAndUnaskedClientsWhileAnyoneStreams) {
    WebSocketManager manager;
    lws* starter = fakeConnection(1);
    lws* unasked = fakeConnection(2);
    lws* stopped = fakeConnection(3);
    for (lws* wsi : {starter, unasked, stopped})
        manager.add(wsi);
    EXPECT_FALSE(manager.anyStreaming());
    // Nobody streams: even an unasked client gets nothing.
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{}");
    EXPECT_FALSE(manager.hasPendingMessages());

    EXPECT_TRUE(manager.setStream(starter, Stream::Started));
    EXPECT_TRUE(manager.setStream(stopped, Stream::Stopped));
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"a\":1}");
    EXPECT_EQ(drain(manager, starter).size(), 1u);
    EXPECT_EQ(drain(manager, unasked).size(), 1u);
    EXPECT_TRUE(drain(manager, stopped).empty());

    // The other client's stop leaves the starter streaming.
    EXPECT_TRUE(manager.setStream(unasked, Stream::Stopped));
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"a\":2}");
    EXPECT_EQ(drain(manager, starter).size(), 1u);
    EXPECT_TRUE(drain(manager, unasked).empty());

    EXPECT_FALSE(manager.setStream(starter, Stream::Stopped));
    manager.add(starter); // reconnected on the same handle: a new client
    EXPECT_FALSE(manager.anyStreaming());
}

TEST(WebSocketManagerTest, SequencesCountUpPerKindAndDevice) {
    WebSocketManager manager;
    EXPECT_EQ(manager.nextLiveSequence(Kind::MouseMetrics, "tarvik"), 1u);
    EXPECT_EQ(manager.nextLiveSequence(Kind::MouseMetrics, "tarvik"), 2u);
    EXPECT_EQ(manager.nextLiveSequence(Kind::MouseMetrics, "pelago"), 1u);
    EXPECT_EQ(manager.nextLiveSequence(Kind::BioMetrics, "tarvik"), 1u);
}

} // namespace

namespace {

// What the client's budget decides (held, late) is applied to its queues:
// held and on time keeps the posted order, late lets replies overtake, and
// readings held meanwhile are replaced by newer ones.
TEST(WebSocketManagerTest, HeldReadingsWaitAndRepliesOvertakeThemOnceTheClientIsLate) {
    WebSocketManager manager;
    lws* wsi = fakeConnection(1);
    manager.add(wsi);
    manager.setStream(wsi, Stream::Started);
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":1}");
    manager.postMessage("{\"type\":\"serverInfo\"}");
    // Held, on time: the reading was first, so nothing goes yet.
    EXPECT_EQ(manager.takeNextMessage(wsi, true, false), nullptr);
    manager.postLiveMessage(Kind::MouseMetrics, "tarvik", "{\"m\":2}");
    // Late: the reply goes, then nothing while the reading is still held.
    EXPECT_EQ(*manager.takeNextMessage(wsi, true, true), "{\"type\":\"serverInfo\"}");
    EXPECT_EQ(manager.takeNextMessage(wsi, true, true), nullptr);
    manager.postMessage("{\"type\":\"devices\"}");
    EXPECT_EQ(*manager.takeNextMessage(wsi, true, false), "{\"type\":\"devices\"}");
    // Released, it gets the newest reading only.
    EXPECT_EQ(drain(manager, wsi), std::vector<std::string>{"{\"m\":2}"});
    EXPECT_FALSE(manager.hasPendingMessages());
}

} // namespace
