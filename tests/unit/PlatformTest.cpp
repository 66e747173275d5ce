#include "Platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// A private scratch directory per test.
class PlatformFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zvr-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string m_dir;
};

} // namespace

TEST_F(PlatformFiles, ReadWriteSizeAndDelete) {
    const std::string path = m_dir + "/file";
    unsigned int size = 77;
    EXPECT_FALSE(Platform::fileSize(path, size));
    EXPECT_EQ(size, 77u);

    const unsigned char data[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(Platform::writeFile(path, data, sizeof data));
    ASSERT_TRUE(Platform::fileSize(path, size));
    EXPECT_EQ(size, 5u);

    unsigned char buffer[16] = {};
    unsigned int read = 0;
    ASSERT_TRUE(Platform::readFile(path, buffer, sizeof buffer, read));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_FALSE(Platform::readFile(m_dir + "/missing", buffer, sizeof buffer, read));

    EXPECT_FALSE(Platform::writeFile(m_dir + "/no/such/dir", data, sizeof data));
    ASSERT_TRUE(Platform::writeFile(m_dir + "/empty", data, 0));
    ASSERT_TRUE(Platform::fileSize(m_dir + "/empty", size));
    EXPECT_EQ(size, 0u);

    EXPECT_TRUE(Platform::deleteFile(path));
    EXPECT_FALSE(Platform::deleteFile(path));
}

TEST_F(PlatformFiles, FileLargerThanFourGibibytesHasNoSize) {
    const std::string path = m_dir + "/sparse";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), (1LL << 32) + 10), 0);
    std::fclose(file);
    unsigned int size = 77;
    EXPECT_FALSE(Platform::fileSize(path, size));
    EXPECT_EQ(size, 77u);
}

TEST_F(PlatformFiles, CreateAndListDirectories) {
    const std::string nested = m_dir + "/sessions/a/b";
    Platform::createDirectory(nested);
    Platform::createDirectory(nested);
    unsigned int size = 0;
    EXPECT_TRUE(Platform::fileSize(nested, size));

    const unsigned char ten[10] = {};
    ASSERT_TRUE(Platform::writeFile(m_dir + "/sessions/f", ten, sizeof ten));
    std::set<std::string> seen;
    Platform::readDirectory(m_dir + "/sessions",
                            [&](const std::string& entry, unsigned int entrySize, bool isDir) {
                                seen.insert(entry + (isDir ? "/" : ":" + std::to_string(entrySize)));
                            });
    const std::string base = m_dir + "/sessions/";
    EXPECT_EQ(seen, (std::set<std::string>{base + "./", base + "../", base + "a/", base + "f:10"}));

    int calls = 0;
    Platform::readDirectory(m_dir + "/missing", [&](const std::string&, unsigned int, bool) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(PlatformDevices, ModelsWithoutATransportGetNoConnection) {
    EXPECT_EQ(Platform::createDeviceConnection(static_cast<ZelvarDeviceModel>(7)), nullptr);
    EXPECT_EQ(Platform::createDeviceConnection(static_cast<ZelvarDeviceModel>(0)), nullptr);
    EXPECT_EQ(Platform::createDeviceConnection(DeviceModel_OlrenPro), nullptr);
}
