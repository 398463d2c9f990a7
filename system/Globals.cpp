#include "system/Globals.h"

#include <map>
#include <mutex>
#include <string>

#include "system/String.h"

namespace {

struct Registry {
    std::mutex mutex;                 // guards objects
    std::recursive_mutex creation;    // serialises first creations; a creator may nest
    std::map<std::string, void*> objects;
};

// Built on first use and never destroyed: static initialisers and exit handlers may use it.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

std::string keyOf(String const& key) {
    return key.getCount() > 0 ? std::string(key.getBegin(), size_t(key.getCount())) : std::string();
}

std::string keyOf(char const* key) { return key ? std::string(key) : std::string(); }

void* lookup(std::string const& key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.objects.find(key);
    return it == r.objects.end() ? nullptr : it->second;
}

void* publish(std::string const& key, void* object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.objects.find(key);
    if (it != r.objects.end()) return it->second;
    if (object) r.objects.emplace(key, object);
    return object;
}

}  // namespace

Globals* Globals::getInstance() {
    static Globals* instance = new Globals;
    return instance;
}

void* Globals::get(String const& key) { return lookup(keyOf(key)); }
void* Globals::get(char const* key) { return lookup(keyOf(key)); }
void* Globals::set(String const& key, void* object) { return publish(keyOf(key), object); }
void* Globals::set(char const* key, void* object) { return publish(keyOf(key), object); }

void* Globals::getOrCreate(String const& key, void* (*create)()) {
    std::string text = keyOf(key);
    if (void* found = lookup(text)) return found;
    if (!create) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.creation);
    if (void* found = lookup(text)) return found;  // made by whoever held the creation lock
    void* made = create();
    if (!made) return nullptr;
    // A plain set() from elsewhere may still have won meanwhile; then that object is the one.
    return publish(text, made);
}
