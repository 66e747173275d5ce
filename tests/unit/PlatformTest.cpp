/*
 * Runs the Platform file helpers against the real file system, inside a temporary directory made
 * for each test and removed afterwards. The helpers report success through their return value and
 * deliver results through reference parameters, so many checks preload those variables to see
 * whether a call touched them. The last test needs no directory and covers device models for which
 * no connection is created.
 */
#include "Platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private scratch directory per test.
class PlatformFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and is
        // copied to m_dir only after the call succeeds.
        char pattern[] = "/tmp/zvr-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string m_dir;
};

} // namespace

TEST_F(PlatformFiles, ReadWriteSizeAndDelete) {
    const std::string path = m_dir + "/file";
    // An arbitrary marker: a failed fileSize has to leave it as it was.
    unsigned int size = 77;
    EXPECT_FALSE(Platform::fileSize(path, size));
    EXPECT_EQ(size, 77u);

    const unsigned char data[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(Platform::writeFile(path, data, sizeof data));
    ASSERT_TRUE(Platform::fileSize(path, size));
    EXPECT_EQ(size, 5u);

    // Larger than the file, so the count of 5 must come from the bytes read and not from the
    // buffer size.
    unsigned char buffer[16] = {};
    unsigned int read = 0;
    ASSERT_TRUE(Platform::readFile(path, buffer, sizeof buffer, read));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_FALSE(Platform::readFile(m_dir + "/missing", buffer, sizeof buffer, read));

    // Missing parent directories are not created on the way.
    EXPECT_FALSE(Platform::writeFile(m_dir + "/no/such/dir", data, sizeof data));
    // Writing zero bytes still creates the file, and its size of 0 comes with a true result,
    // unlike a missing file.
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
    // Extends the file without writing data. The size is 4294967306, which would wrap to 10 in a
    // 32-bit unsigned int, so fileSize must fail rather than report 10.
    ASSERT_EQ(ftruncate(fileno(file), (1LL << 32) + 10), 0);
    std::fclose(file);
    unsigned int size = 77;
    EXPECT_FALSE(Platform::fileSize(path, size));
    EXPECT_EQ(size, 77u);
}

TEST_F(PlatformFiles, CreateAndListDirectories) {
    const std::string nested = m_dir + "/sessions/a/b";
    Platform::createDirectory(nested);
    // Creating a directory that already exists is harmless, and the first call made all the
    // missing levels.
    Platform::createDirectory(nested);
    unsigned int size = 0;
    // A directory counts as existing here; its size value is left unchecked.
    EXPECT_TRUE(Platform::fileSize(nested, size));

    const unsigned char ten[10] = {};
    ASSERT_TRUE(Platform::writeFile(m_dir + "/sessions/f", ten, sizeof ten));
    std::set<std::string> seen;
    // Entries arrive as full paths and include the two dot entries. Directories are recorded with
    // a slash and files with their size, so the ten-byte file becomes "f:10". The set makes the
    // order irrelevant, and the missing "a/b" shows that the listing does not descend.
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

TEST_F(PlatformFiles, AtomicWriteReplacesWhollyOrNotAtAll) {
    // Lists plain files only, with the directory and its slash cut off, so a leftover temporary
    // file would show up by name.
    auto entries = [&] {
        std::set<std::string> seen;
        Platform::readDirectory(m_dir, [&](const std::string& entry, unsigned int, bool isDir) {
            if (!isDir)
                seen.insert(entry.substr(m_dir.size() + 1));
        });
        return seen;
    };
    auto contents = [](const std::string& path) {
        std::string text;
        bool tooLarge = false;
        return Platform::readTextFile(path, 1024, text, tooLarge) ? text : std::string("<unreadable>");
    };
    const std::string path = m_dir + "/kept.json";
    // The first text is longer on purpose: overwriting in place without truncating would leave its
    // tail behind "second".
    ASSERT_TRUE(Platform::writeFileAtomically(path, "first version, the longer one", 0600));
    ASSERT_TRUE(Platform::writeFileAtomically(path, "second", 0600));
    EXPECT_EQ(contents(path), "second");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A rename that cannot happen (a directory in the way, a missing
    // directory) leaves what was there and no temporary file.
    ASSERT_EQ(mkdir((m_dir + "/busy").c_str(), 0700), 0);
    ASSERT_TRUE(Platform::writeFileAtomically(m_dir + "/busy/inside", "x"));
    EXPECT_FALSE(Platform::writeFileAtomically(m_dir + "/busy", "over a directory"));
    EXPECT_FALSE(Platform::writeFileAtomically(m_dir + "/missing/file", "nowhere"));
    EXPECT_EQ(contents(m_dir + "/busy/inside"), "x");
    // The "busy" directory is filtered out, so the two failed writes must have left nothing beside
    // the kept file.
    EXPECT_EQ(entries(), (std::set<std::string>{"kept.json"}));
}

TEST_F(PlatformFiles, BoundedReadsTellTooLargeFromUnreadable) {
    const std::string path = m_dir + "/text";
    ASSERT_TRUE(Platform::writeFileAtomically(path, "12345"));
    std::string text;
    // Starts as true so that the successful read has to clear it.
    bool tooLarge = true;
    EXPECT_TRUE(Platform::readTextFile(path, 5, text, tooLarge));
    EXPECT_EQ(text, "12345");
    EXPECT_FALSE(tooLarge);
    // The limit is inclusive: five bytes fit a limit of 5 but not 4. The refused read also empties
    // the text left from the call before.
    EXPECT_FALSE(Platform::readTextFile(path, 4, text, tooLarge));
    EXPECT_TRUE(tooLarge);
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(Platform::readTextFile(m_dir + "/missing", 4, text, tooLarge));
    // The previous call set this to true, so a missing file must reset it or it would pass for a
    // large one.
    EXPECT_FALSE(tooLarge);
    // Not a regular file: a directory, or a FIFO that would block the reader.
    EXPECT_FALSE(Platform::readTextFile(m_dir, 4, text, tooLarge));
    ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0600), 0);
    // No writer ever opens the FIFO, so a reader that waited for one would hang the test instead
    // of failing it.
    EXPECT_FALSE(Platform::readTextFile(m_dir + "/fifo", 4, text, tooLarge));
}

// Callers must expect a null connection, for a named model as well as for bare numbers cast to the
// type.
TEST(PlatformDevices, ModelsWithoutATransportGetNoConnection) {
    EXPECT_EQ(Platform::createDeviceConnection(static_cast<ZelvarDeviceModel>(7)), nullptr);
    EXPECT_EQ(Platform::createDeviceConnection(static_cast<ZelvarDeviceModel>(0)), nullptr);
    EXPECT_EQ(Platform::createDeviceConnection(DeviceModel_OlrenPro), nullptr);
}
