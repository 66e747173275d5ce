/*
 * Owns the documents that message parts are built in and writes values into them by JSON Pointer
 * path. The typed setters wrap their argument in a value and pass it to set, which moves it into
 * place.
 */
#include "json/DomPool.h"

#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

std::vector<std::unique_ptr<rapidjson::Document>> DomPool::m_domsPool;

rapidjson::Document* DomPool::allocDom() {
    // The pool grows by moving the unique_ptrs, not the documents, so pointers handed out earlier
    // stay valid until freeDoms.
    m_domsPool.push_back(std::make_unique<rapidjson::Document>());
    return m_domsPool.back().get();
}

void DomPool::freeDoms() {
    m_domsPool.clear();
}

void DomPool::set(rapidjson::Document& document, std::string_view path, rapidjson::Value& value) {
    // A malformed path writes nothing and reports nothing.
    const rapidjson::Pointer pointer(path.data(), path.size());
    if (!pointer.IsValid())
        return;
    // Set moves the value, so the caller's `value` is null afterwards.
    pointer.Set(document, value, document.GetAllocator());
}

void DomPool::setInt(rapidjson::Document& document, std::string_view path, int64_t value) {
    rapidjson::Value v(value);
    set(document, path, v);
}

void DomPool::setBool(rapidjson::Document& document, std::string_view path, bool value) {
    rapidjson::Value v(value);
    set(document, path, v);
}

void DomPool::setString(rapidjson::Document& document, std::string_view path, std::string_view value) {
    // Given an allocator, the value copies the text, so temporaries may be passed.
    rapidjson::Value v(value.data(), static_cast<rapidjson::SizeType>(value.size()), document.GetAllocator());
    set(document, path, v);
}

void DomPool::setRoot(rapidjson::Document& document, std::string_view path, rapidjson::Document* source) {
    if (source == nullptr)
        return;
    set(document, path, *source);
}

// The token "a/b~c" is appended as "/a~1b~0c".
void DomPool::appendToken(std::string& path, std::string_view token) {
    path += '/';
    for (char c : token) {
        if (c == '~')
            path += "~0";
        else if (c == '/')
            path += "~1";
        else
            path += c;
    }
}

void DomPool::appendIndex(std::string& path, std::size_t index) {
    path += '/';
    path += std::to_string(index);
}

std::string DomPool::serialize(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}
