// What the exchanger, connection and manager code uses of the framework's templates on its own
// types: the abstract bases of exchanger factories and of real-time commands, the decoding of a
// modifier or a data point's extra data from JSON text, and the loading of an exchanger
// configuration from a text object file.
// Thread-safety: no state; each call works on its own objects, on the caller's thread.
#pragma once

#include <type_traits>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "system/Functionals.h"
#include "system/List.h"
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

namespace ExchangerTemplatesStuff {

// Collects the objects of a holder other than the kept value and what lies under it.
template <class T>
struct Strays {
    void visit(Object* object) {
        if constexpr (std::is_base_of_v<Object, T>) {
            if (kept != nullptr && static_cast<Object const*>(kept)->isSelfOrAncestorOf(object)) return;
        }
        found.pushBackItem(object);
    }
    T const* kept = nullptr;
    List<Object*> found;
};

// The first top-level T of the source; every other object the document made is freed, so text
// from a peer cannot leave objects behind. Null when the parse fails or there is no T.
template <class T, class Source>
T* loadFirst(Source source, String const& format, Path const* fileName) {
    Objects holder;
    Context context;
    context.set(&holder, String());
    if (fileName != nullptr) context.setFileName(*fileName);
    T* result = InstanceLoader<T>::template loadWithDecoder<Source>(source, &context, format, true);
    Strays<T> strays;
    strays.kept = result;
    holder.forEachObject(Objects::ObjectVisitor(&strays, &Strays<T>::visit));
    for (Object* stray : strays.found) safeDelete(stray);
    if constexpr (std::is_base_of_v<Object, T>) {
        if (result != nullptr) result->parent = static_cast<Object const*>(nullptr);
    }
    return result;
}

}  // namespace ExchangerTemplatesStuff

// The first top-level value of the JSON text that is a T (or derived) into out; out is emptied
// first and stays empty for an empty text, a failed decode or a text of another type. Objects of
// other types that the text created are freed.
template <class T>
void stringToInstance(String const& text, SharedPtr<T>& out) {
    out = SharedPtr<T>();
    if (text.isEmpty()) return;
    String source(text);
    StringStream stream(&source, 1024);
    T* loaded = ExchangerTemplatesStuff::loadFirst<T>(static_cast<StreamProvider*>(&stream), String("json"), nullptr);
    if (loaded != nullptr) out = SharedPtr<T>(loaded);
}

// The first configuration of a text object file; null (nothing left behind) when the file does
// not decode or holds no configuration. The caller owns the result.
inline SyncExchangerConfig* loadExchangerConfigFromFile(Path const& path) {
    return ExchangerTemplatesStuff::loadFirst<SyncExchangerConfig>(path, String("text"), &path);
}

}  // namespace Tavo
