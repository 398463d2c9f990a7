// What the exchanger, connection and manager code uses of the framework's templates on its own
// types: the abstract bases of exchanger factories and of real-time commands, the decoding of a
// modifier or a data point's extra data from JSON text, and the loading of an exchanger
// configuration from a text object file.
// Thread-safety: no state; each call works on its own objects, on the caller's thread.
#pragma once

#include <type_traits>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/formats/InstanceLoader.h"
#include "system/Path.h"
#include "system/RefCounted.h"
#include "system/SharedPtr.h"
#include "system/String.h"
#include "system/StringStream.h"

class SyncExchangerManager;

namespace Tavo {

class SyncExchanger;

// The factory of one exchanger type, registered with the exchange manager.
class SyncExchangerAbstractFactory {
public:
    virtual ~SyncExchangerAbstractFactory() {}
    // The new exchanger of the id (the caller owns it), or null.
    virtual SyncExchanger* create(SyncExchangerManager* manager, List<String> const& id) = 0;
};

// A command queued for the real-time thread.
class SyncExchangerCommand {
public:
    virtual ~SyncExchangerCommand() {}
    virtual void execute() = 0;
};

// The first top-level value of the JSON text that is a T (or derived) into out; out is emptied
// first and stays empty for an empty text, a failed decode or a text of another type. Values of
// other types that the text created are freed with the decoder's holder.
template <class T>
void stringToInstance(String const& text, SharedPtr<T>& out) {
    out = SharedPtr<T>();
    if (text.isEmpty()) return;
    String source(text);
    StringStream stream(&source, 1024);
    T* loaded = InstanceLoader<T>::loadFromStream(&stream, String("json"));
    if (loaded != nullptr) out = SharedPtr<T>(loaded);
}

// The first configuration of a text object file; null (nothing left behind) when the file does
// not decode or holds no configuration. The caller owns the result.
inline SyncExchangerConfig* loadExchangerConfigFromFile(Path const& path) {
    return InstanceLoader<SyncExchangerConfig>::loadFromFile(path, String("text"));
}

}  // namespace Tavo
