/*
 * Checks how request paths and headers are judged for the web app: which paths belong to it, which
 * built file a path yields, whether gzip is accepted and whether an entity tag matches. Each
 * function is called directly with strings, without a server. One test walks the whole table of
 * built files and inflates their gzip forms with zlib.
 */
#include "server/WebApp.h"

#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

TEST(WebApp, HandlesOnlyTheAppTree) {
    struct Case {
        const char* path;
        bool handled;
    } cases[] = {
        {"/app", true}, {"/app/", true},   {"/app/app.js", true}, {"/apps", false},
        {"/", false},   {"/apple", false}, {"/x/app/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebApp::handles(c.path), c.handled) << c.path;
}

TEST(WebApp, FindsTheBuiltFilesAndNothingElse) {
    const WebAppFile* index = WebApp::find("/app/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path, "/app/index.html");
    EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
    const WebAppFile* script = WebApp::find("/app/app.js");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->contentType, "text/javascript; charset=utf-8");
    ASSERT_NE(WebApp::find("/app/app.css"), nullptr);
    // Paths are compared as they stand: dot segments, doubled slashes and queries are not
    // resolved. "/app" yields null here although handles() accepts it, so a caller must expect
    // null for a handled path.
    for (const char* path :
         {"/app/../index.html", "/app/missing.js", "/app", "/app//app.js", "/app/app.js?x"})
        EXPECT_EQ(WebApp::find(path), nullptr) << path;
}

TEST(WebApp, EveryFileHasStrongDistinctValidatorsAndAGzipFormThatInflatesToIt) {
    for (std::size_t i = 0; i < WebAppFiles::kCount; ++i) {
        const WebAppFile& file = WebAppFiles::kFiles[i];
        // Two quotes and at least one character between them.
        ASSERT_GE(file.etag.size(), 3u) << file.path;
        EXPECT_EQ(file.etag.front(), '"');
        EXPECT_EQ(file.etag.back(), '"');
        // A strong validator stands for exact bytes, so the plain and the gzip form need different
        // ones.
        EXPECT_NE(file.etag, file.gzipEtag) << file.path;
        if (file.gzipData == nullptr)
            continue;
        std::string inflated(file.size, '\0');
        z_stream stream{};
        // Adding 16 makes zlib expect a gzip header and trailer instead of its own format.
        ASSERT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
        stream.next_in = const_cast<unsigned char*>(file.gzipData);
        stream.avail_in = static_cast<uInt>(file.gzipSize);
        stream.next_out = reinterpret_cast<unsigned char*>(inflated.data());
        stream.avail_out = static_cast<uInt>(inflated.size());
        // The output buffer has exactly the file's size, so reaching the stream's end in one call
        // shows that the data does not exceed it.
        EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << file.path;
        EXPECT_EQ(stream.total_out, file.size);
        inflateEnd(&stream);
        EXPECT_EQ(inflated, std::string(reinterpret_cast<const char*>(file.data), file.size)) << file.path;
    }
}

TEST(WebApp, AcceptEncoding) {
    // Names match whole and in any case, a zero weight refuses gzip however it is written, and a
    // lone "*" does not count as accepting it.
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip, deflate, br", true},
        {"br;q=1.0, GZIP;q=0.5", true},
        {"x-gzip", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"deflate, br", false},
        {"", false},
        {"gzipx", false},
        {"*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebApp::acceptsGzip(c.header), c.gzip) << c.header;
}

TEST(WebApp, IfNoneMatch) {
    const std::string_view etag = "\"abc\"";
    // The W/ prefix is ignored, but the quotes belong to the tag: a bare abc does not match.
    struct Case {
        const char* header;
        bool matches;
    } cases[] = {
        {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\", \"abc\"", true}, {"*", true}, {"\"abcd\"", false},
        {"abc", false},    {"", false},         {"\"ab\",c\"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebApp::matchesEtag(c.header, etag), c.matches) << c.header;
}
