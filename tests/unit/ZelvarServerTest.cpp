#include "server/ZelvarServer.h"
#include "server/WebSocketManager.h"
#include "server/WebSocketProtocolV0.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// Compared and used as keys only; nothing is written to them.
lws* fakeConnection(std::uintptr_t n) {
    return reinterpret_cast<lws*>(n * 16);
}

std::string takeText(WebSocketManager& clients, lws* wsi) {
    const std::shared_ptr<const std::string> message = clients.takeNextMessage(wsi);
    return message != nullptr ? *message : std::string();
}

// Everything a server holds is its own: a request handled by one answers
// that one's clients, and a second server beside it sees none of it.
TEST(ZelvarServerTest, ARequestAnswersTheClientsOfItsOwnServer) {
    ZelvarServer first;
    ZelvarServer second;
    first.clients().add(fakeConnection(1));
    second.clients().add(fakeConnection(2));
    const std::string request = R"({"type":"getServerInfo","id":7})";
    WebSocketProtocolV0::parseMessage(first, fakeConnection(1), request.data(), request.size());
    const std::string answer = takeText(first.clients(), fakeConnection(1));
    EXPECT_NE(answer.find("\"type\":\"serverInfo\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"requestId\":7"), std::string::npos) << answer;
    EXPECT_FALSE(second.clients().hasPendingMessages());

    const std::string bad = "{";
    WebSocketProtocolV0::parseMessage(second, fakeConnection(2), bad.data(), bad.size());
    EXPECT_NE(takeText(second.clients(), fakeConnection(2)).find("\"code\":\"bad-request\""),
              std::string::npos);
    EXPECT_FALSE(first.clients().hasPendingMessages());
}

TEST(ZelvarServerTest, EachServerChecksHostsAgainstItsOwnListenAddress) {
    ZelvarServer::Options options;
    options.listenAddress = "192.168.1.5";
    ZelvarServer listening(options);
    ZelvarServer loopback;
    EXPECT_TRUE(listening.isAllowedHost("192.168.1.5:7681"));
    EXPECT_FALSE(loopback.isAllowedHost("192.168.1.5:7681"));
    EXPECT_TRUE(loopback.isAllowedHost("localhost:7681"));
}

TEST(ZelvarServerTest, TheRegistryWakesItsOwnerWhenAMessageIsQueued) {
    int woken = 0;
    WebSocketManager clients([&woken] { ++woken; }, nullptr);
    clients.postMessage("{}");
    EXPECT_EQ(woken, 0); // nobody to queue it for
    clients.add(fakeConnection(1));
    clients.postMessage("{}");
    EXPECT_EQ(woken, 1);
}

} // namespace
