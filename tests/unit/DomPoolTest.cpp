#include "json/DomPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DomPoolTest : public ::testing::Test {
protected:
    void SetUp() override { DomPool::freeDoms(); }
    void TearDown() override { DomPool::freeDoms(); }
};

TEST_F(DomPoolTest, DocumentsLiveUntilTheSweep) {
    rapidjson::Document* first = DomPool::allocDom();
    rapidjson::Document* second = DomPool::allocDom();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->IsNull());
    EXPECT_EQ(DomPool::size(), 2u);
    DomPool::freeDoms();
    EXPECT_EQ(DomPool::size(), 0u);
    DomPool::freeDoms(); // an empty pool is fine
    EXPECT_EQ(DomPool::size(), 0u);
}

TEST_F(DomPoolTest, SweepFreesWhenTheMessageIsDone) {
    {
        DomPool::Sweep sweep;
        DomPool::allocDom();
        DomPool::allocDom();
        EXPECT_EQ(DomPool::size(), 2u);
    }
    EXPECT_EQ(DomPool::size(), 0u);
}

TEST_F(DomPoolTest, PointerWritesCreatePadAndKeepOrder) {
    struct Write {
        const char* path;
        int value;
    };
    struct Case {
        std::vector<Write> writes;
        const char* expected;
    };
    const Case cases[] = {
        {{{"/b", 1}, {"/a", 2}}, R"({"b":1,"a":2})"},
        {{{"/list/2", 7}}, R"({"list":[null,null,7]})"},
        {{{"/x/1/y", 1}, {"/x/0/z", 2}, {"/x/1/w", 3}}, R"({"x":[{"z":2},{"y":1,"w":3}]})"},
        {{{"/v", 1}, {"/v", 2}}, R"({"v":2})"},         // a rewrite keeps the member's place
        {{{"/v", 1}, {"/v/k", 2}}, R"({"v":{"k":2}})"}, // a scalar on the way becomes a container
    };
    for (const Case& c : cases) {
        rapidjson::Document* d = DomPool::allocDom();
        for (const Write& w : c.writes)
            DomPool::setInt(*d, w.path, w.value);
        EXPECT_EQ(DomPool::serialize(*d), c.expected) << c.expected;
    }
}

TEST_F(DomPoolTest, ValueKindsAndNumberFormat) {
    rapidjson::Document* d = DomPool::allocDom();
    DomPool::setString(*d, "/s", "a\"b");
    DomPool::setBool(*d, "/t", true);
    DomPool::setInt(*d, "/n", -5);
    rapidjson::Value real(62.0);
    DomPool::set(*d, "/r", real);
    rapidjson::Value third(36.6);
    DomPool::set(*d, "/q", third);
    EXPECT_EQ(DomPool::serialize(*d), R"({"s":"a\"b","t":true,"n":-5,"r":62.0,"q":36.6})");
}

TEST_F(DomPoolTest, TokensAreEscaped) {
    std::string path = "/leds";
    DomPool::appendToken(path, "a/b~c");
    DomPool::appendIndex(path, 1);
    EXPECT_EQ(path, "/leds/a~1b~0c/1");
    rapidjson::Document* d = DomPool::allocDom();
    DomPool::setInt(*d, path, 4);
    EXPECT_EQ(DomPool::serialize(*d), R"({"leds":{"a/b~c":[null,4]}})");
}

TEST_F(DomPoolTest, SetRootMovesAValueBuiltInAnotherPoolDocument) {
    rapidjson::Document* part = DomPool::allocDom();
    DomPool::setString(*part, "/name", std::string(40, 'x')); // long enough to live in the pool's memory
    rapidjson::Document message;
    DomPool::setString(message, "/type", "devices");
    DomPool::setRoot(message, "/devices/tarvik", part);
    DomPool::setRoot(message, "/devices/none", nullptr);
    EXPECT_TRUE(part->IsNull());
    EXPECT_EQ(DomPool::serialize(message),
              R"({"type":"devices","devices":{"tarvik":{"name":")" + std::string(40, 'x') + "\"}}}");
}

} // namespace
