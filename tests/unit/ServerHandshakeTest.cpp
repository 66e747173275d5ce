/*
 * Checks which connections the server lets in, by the Host and Origin headers, the offered
 * subprotocols and the number of connections. The header checks depend on what setOptions was
 * given last, so the fixture makes a new server for each test and the tests set their options
 * first. The connection limit and the subprotocol check are static and need no server.
 */
#include "server/ZelvarServer.h"

#include <gtest/gtest.h>

namespace {

struct HandshakeCase {
    const char* header;
    bool allowed;
};

class ServerHandshakeTest : public ::testing::Test {
protected:
    ZelvarServer server;
};

TEST_F(ServerHandshakeTest, HostMustNameLoopbackOrTheListenAddress) {
    server.setOptions({});
    const HandshakeCase cases[] = {
        {"localhost", true},
        {"localhost:7681", true},
        {"LocalHost:7681", true},
        {"127.0.0.1:7681", true},
        {"[::1]:7681", true},
        {"[::1]", true},
        {"", false},
        {"evil.example:7681", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.nip.io:7681", false},
        {"127.0.0.1:7681@evil.example", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:port", false},
        {"[::1", false},
        {"192.168.1.5:7681", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.isAllowedHost(c.header), c.allowed) << c.header;
    EXPECT_FALSE(server.isAllowedHost(nullptr));
}

TEST_F(ServerHandshakeTest, ListenAddressIsAnAcceptedHost) {
    ZelvarServer::Options options;
    options.listenAddress = "192.168.1.5";
    server.setOptions(options);
    EXPECT_TRUE(server.isAllowedHost("192.168.1.5:7681"));
    EXPECT_TRUE(server.isAllowedHost("localhost:7681"));
    EXPECT_FALSE(server.isAllowedHost("192.168.1.6:7681"));

    options.listenAddress = "fd00::5";
    // Options can be set again on the same server. An IPv6 address needs its brackets, because
    // without them its last colon could as well begin a port.
    server.setOptions(options);
    EXPECT_TRUE(server.isAllowedHost("[fd00::5]:7681"));
    EXPECT_FALSE(server.isAllowedHost("fd00::5"));
}

TEST_F(ServerHandshakeTest, OriginMustBeLoopbackOrNamed) {
    ZelvarServer::Options options;
    options.allowedOrigins = {"https://app.example"};
    server.setOptions(options);
    // Loopback origins pass with any port, under http or https. A named origin has to match with
    // its port, though not its letter case, so :8443 is refused.
    const HandshakeCase cases[] = {
        {"http://127.0.0.1:7681", true},
        {"http://localhost:7681", true},
        {"https://localhost", true},
        {"http://[::1]:8080", true},
        {"https://app.example", true},
        {"HTTPS://APP.EXAMPLE", true},
        {"https://app.example:8443", false},
        {"http://evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://localhost/path", false},
        {"http://localhost:7681, http://evil.example", false},
        {"ws://localhost", false},
        {"file://localhost", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.isAllowedOrigin(c.header), c.allowed) << c.header;
}

TEST(ServerConnectionLimit, KeepsDescriptorsBackForDevicesAndFiles) {
    struct Case {
        unsigned int descriptors;
        // 64 descriptors are kept back: 1024 gives 960. The result stays between 16 and 1024, so
        // 4096 gives 1024, and 20, which is less than the reserve, gives 16.
        unsigned int connections;
    } cases[] = {
        {1024, 960}, {256, 192}, {4096, 1024}, {UINT32_MAX, 1024}, {80, 16}, {20, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelvarServer::connectionLimit(c.descriptors), c.connections) << c.descriptors;
}

} // namespace

TEST(ServerSubprotocolTest, OursMayStandAnywhereInTheOfferedList) {
    // An entry between commas is compared whole and with its letter case, after blanks and tabs
    // around it are dropped.
    const struct {
        const char* header;
        bool offered;
    } cases[] = {
        {"zelvar-beta", true},
        {"other, zelvar-beta", true},
        {"zelvar-beta,other", true},
        {" \tzelvar-beta\t ", true},
        {"", false},
        {"other", false},
        {"http-only", false},
        {"zelvar-betax", false},
        {"zelvar", false},
        {"Zelvar-Beta", false},
        {"zelvar beta", false},
        {",,", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZelvarServer::offersOurProtocol(c.header), c.offered) << c.header;
}
