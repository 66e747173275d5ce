#pragma once

#include "json/DomPool.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string_view>

// The "adjusted" list of a profile reply: each value a device stored
// otherwise than it was asked to, as {"member", "asked", "kept"}.
namespace Adjustments {

// An empty list in a pool document.
inline rapidjson::Document* create() {
    rapidjson::Document* list = DomPool::allocDom();
    list->SetArray();
    return list;
}

inline void add(rapidjson::Document& list, std::string_view member, int64_t asked, int64_t kept) {
    auto& allocator = list.GetAllocator();
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember(
        "member", rapidjson::Value(member.data(), static_cast<rapidjson::SizeType>(member.size()), allocator),
        allocator);
    entry.AddMember("asked", asked, allocator);
    entry.AddMember("kept", kept, allocator);
    list.PushBack(entry, allocator);
}

} // namespace Adjustments
