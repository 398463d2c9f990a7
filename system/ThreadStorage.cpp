/*
 * Keeps one untyped pointer per thread under a pthread key; without a valid key, reads give null
 * and writes do nothing.
 */
#include "system/ThreadStorage.h"

namespace Posix {

// mKey is declared before mValid, so it is initialised before pthread_key_create fills it.
ThreadStorage::ThreadStorage() : mKey(), mValid(pthread_key_create(&mKey, nullptr) == 0) {}

ThreadStorage::ThreadStorage(ThreadStorage const&) : ThreadStorage() {}

ThreadStorage::~ThreadStorage() {
    if (mValid) pthread_key_delete(mKey);
}

void* ThreadStorage::getValue() const { return mValid ? pthread_getspecific(mKey) : nullptr; }

void ThreadStorage::setValue(void* value) {
    if (mValid) pthread_setspecific(mKey, value);
}

}  // namespace Posix
