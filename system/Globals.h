// Globals: the process-wide registry of singletons by text key, one per process, shared by the
// executable and every library it loads.
// Thread-safe; usable during static initialisation and exit (built on first use, never
// destroyed). The first object published under a key wins: set returns the object held
// afterwards, which is the earlier one when the key was taken. Objects are never deleted.
#pragma once

#include "system/Types.h"

class String;

class Globals {
public:
    // Never null.
    static Globals* getInstance();

    // The object under key, null when none. Also callable as getInstance()->get(key).
    static void* get(String const& key);
    static void* get(char const* key);
    // Publishes object under key unless the key is taken; returns the object registered afterwards.
    static void* set(String const& key, void* object);
    static void* set(char const* key, void* object);
    // The object under key, made with create() when there is none. Creation is serialised, so at
    // most one object is made per key even when several threads ask first at once; create may
    // itself reach other keys. Null when create gives null (nothing is then registered).
    static void* getOrCreate(String const& key, void* (*create)());

private:
    Globals() {}
};
