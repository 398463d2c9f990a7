#include "network/PushIdClaims.h"

#include <map>
#include <mutex>

namespace PushIdClaims {

namespace {
struct Table {
    std::mutex mutex;
    std::map<U32, void const*> owners;
};

Table& table()
{
    static Table* made = new Table();  // outlives every reader thread, even at exit
    return *made;
}
}  // namespace

bool claim(U32 id, void const* owner)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto at = t.owners.find(id);
    if (at == t.owners.end()) {
        t.owners.emplace(id, owner);
        return true;
    }
    return at->second == owner;
}

void releaseAll(void const* owner)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    for (auto at = t.owners.begin(); at != t.owners.end();) {
        if (at->second == owner) at = t.owners.erase(at);
        else ++at;
    }
}

}  // namespace PushIdClaims
