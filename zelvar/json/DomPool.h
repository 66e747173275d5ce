#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The documents generated device JSON is built in. Values moved out of a pool
// document into a message keep pointing at the pool document's memory, so the
// pool keeps every document until the message that used them has been
// serialised; then freeDoms releases them all at once.
//
// Not thread-safe: allocation, moving values out, serialising and freeDoms
// all happen on the thread that builds the messages.
class DomPool {
public:
    // An empty document (root null), owned by the pool.
    static rapidjson::Document* allocDom();
    static void freeDoms();
    static std::size_t size() { return m_domsPool.size(); }

    // Frees the pool when the message that used it has gone out, whichever
    // way the handler leaves.
    class Sweep {
    public:
        Sweep() = default;
        ~Sweep() { freeDoms(); }
        Sweep(const Sweep&) = delete;
        Sweep& operator=(const Sweep&) = delete;
    };

    // JSON Pointer writes: the containers on the way are created, arrays are
    // padded with null up to the index written, and members appear in the
    // order they were first written. `path` must be a well-formed pointer;
    // the names of our tables need no escaping, appendToken escapes others.
    static void set(rapidjson::Document& document, std::string_view path, rapidjson::Value& value);
    static void setInt(rapidjson::Document& document, std::string_view path, int64_t value);
    static void setBool(rapidjson::Document& document, std::string_view path, bool value);
    static void setString(rapidjson::Document& document, std::string_view path, std::string_view value);
    // Moves the root of `source` (a pool document) to `path`; nothing for null.
    static void setRoot(rapidjson::Document& document, std::string_view path, rapidjson::Document* source);

    // "/" and the token, with "~" and "/" escaped.
    static void appendToken(std::string& path, std::string_view token);
    static void appendIndex(std::string& path, std::size_t index);

    // Compact text, RapidJSON's own number formatting.
    static std::string serialize(const rapidjson::Value& value);

private:
    static std::vector<std::unique_ptr<rapidjson::Document>> m_domsPool;
};
