// The built-in conversion matrix: a creator for every pair of the eleven value types with each
// modifier (None, Copy, Scale, Saturation, Threshold), all from the templates below, entered in
// the connection factory under the registry's descriptors; Copy creators of (T, T) also make the
// exchanger-to-exchanger connections. The factory holding them (BuiltInConnectionFactory) is
// registered under "GlobalConnectionFactory" while the program starts, so the creator library is
// not looked for; a factory another module registered first is kept. Beside the matrix, for each
// value type T, the ranges connection points make of several elements ("Vector<T,2>" to
// "Vector<T,4>", "Tavo::LargeArray<T>") connect to the same range type with None, element by element.
//
// Per value: read the source type, apply the modifier, write the destination type:
//   None, Copy: converted (ValueConversion.h);
//   Scale: value × factor, then converted;
//   Saturation: clamped to [minimum, maximum] (minimum wins when they cross), then converted;
//   Threshold: 1 when value >= threshold, else 0 (NaN gives 0).
// Scale and Saturation compute in F64. A point of several values moves min(source, destination)
// values. A connection keeps copies of its points and of the modifier's parameters; doTransfer
// reads through cached addresses: no allocation, no lock, no virtual call besides its own.
#pragma once

#include "dil/connections/ConnectionFactory.h"
#include "dil/connections/ValueConversion.h"

namespace Tavo {

class BuiltInConnectionFactory : public ConnectionFactory {
public:
    // Enters the whole matrix.
    BuiltInConnectionFactory();
    // Registers a new built-in factory under the key unless one is there; true when the key holds
    // a factory afterwards.
    static bool install();
    static bool registrator;
};

namespace ModifierOps {

// A new modifier of class M with the parameters; null when no memory.
template <class M>
SharedPtr<Modifiers::Modifier> rebuilt(typename M::Data const& data) {
    M* made = new (std::nothrow) M();
    if (made) made->rebuild(data);
    return SharedPtr<Modifiers::Modifier>(made);
}

template <class M>
struct Op;

template <>
struct Op<Modifiers::None> {
    typedef NoType Data;
    static Data read(Modifiers::Modifier const&) { return Data(); }
    static SharedPtr<Modifiers::Modifier> rebuild(Data const&) {
        return SharedPtr<Modifiers::Modifier>(new (std::nothrow) Modifiers::None());
    }
    template <class D, class S>
    static D apply(S value, Data const&) {
        return Conversion::convert<D>(value);
    }
};

template <>
struct Op<Modifiers::Copy> {
    typedef NoType Data;
    static Data read(Modifiers::Modifier const&) { return Data(); }
    static SharedPtr<Modifiers::Modifier> rebuild(Data const& data) { return Modifiers::Copy::rebuild(data); }
    template <class D, class S>
    static D apply(S value, Data const&) {
        return Conversion::convert<D>(value);
    }
};

template <>
struct Op<Modifiers::Scale> {
    typedef Modifiers::Scale::Data Data;
    static Data read(Modifiers::Modifier const& m) {
        Data d;
        d.scale = static_cast<Modifiers::Scale const&>(m).factor;
        return d;
    }
    static SharedPtr<Modifiers::Modifier> rebuild(Data const& data) { return rebuilt<Modifiers::Scale>(data); }
    template <class D, class S>
    static D apply(S value, Data const& data) {
        return Conversion::convert<D>(static_cast<F64>(Conversion::Arithmetic<S>(value)) * data.scale);
    }
};

template <>
struct Op<Modifiers::Saturation> {
    typedef Modifiers::Saturation::Data Data;
    static Data read(Modifiers::Modifier const& m) {
        auto const& s = static_cast<Modifiers::Saturation const&>(m);
        Data d;
        d.minimum = s.minimum;
        d.maximum = s.maximum;
        return d;
    }
    static SharedPtr<Modifiers::Modifier> rebuild(Data const& data) { return rebuilt<Modifiers::Saturation>(data); }
    template <class D, class S>
    static D apply(S value, Data const& data) {
        F64 v = static_cast<F64>(Conversion::Arithmetic<S>(value));
        if (v > data.maximum) v = data.maximum;
        if (v < data.minimum) v = data.minimum;
        return Conversion::convert<D>(v);
    }
};

template <>
struct Op<Modifiers::Threshold> {
    typedef Modifiers::Threshold::Data Data;
    static Data read(Modifiers::Modifier const& m) {
        Data d;
        d.threshold = static_cast<Modifiers::Threshold const&>(m).threshold;
        return d;
    }
    static SharedPtr<Modifiers::Modifier> rebuild(Data const& data) { return rebuilt<Modifiers::Threshold>(data); }
    template <class D, class S>
    static D apply(S value, Data const& data) {
        return static_cast<F64>(Conversion::Arithmetic<S>(value)) >= data.threshold ? D(1) : D(0);
    }
};

}  // namespace ModifierOps

namespace TypedConnectionStuff {
inline int valueCount(ConnectionPoint const& source, ConnectionPoint const& destination) {
    int n = source.numDataPoint < destination.numDataPoint ? source.numDataPoint : destination.numDataPoint;
    return n > 0 ? n : 0;
}
}  // namespace TypedConnectionStuff

// One source point to one destination point.
template <class S, class D, class M>
class TypedConnection
    : public std::conditional_t<std::is_same_v<M, Modifiers::Copy>, BaseCopyConnection, Connection> {
    typedef std::conditional_t<std::is_same_v<M, Modifiers::Copy>, BaseCopyConnection, Connection> Base;
    typedef ModifierOps::Op<M> Op;

public:
    TypedConnection(ConnectionPoint const& source, ConnectionPoint const& destination,
                    Modifiers::Modifier const& modifier, ConnectionGroup& group)
        : Base(group), mFrom(source), mTo(destination), mData(Op::read(modifier)),
          mSource(static_cast<unsigned char const*>(source.instance.getData())),
          mDestination(static_cast<unsigned char*>(destination.instance.getData())),
          mCount(TypedConnectionStuff::valueCount(source, destination)) {}

    ConnectionPoint rebuildDataPointFrom() override { return mFrom; }
    ConnectionPoint rebuildDataPointTo() override { return mTo; }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return Op::rebuild(mData); }
    void doTransfer() override {
        for (int i = 0; i < mCount; ++i) {
            S value = Conversion::load<S>(mSource + i * sizeof(S));
            Conversion::store<D>(mDestination + i * sizeof(D), Op::template apply<D>(value, mData));
        }
    }

private:
    ConnectionPoint mFrom;
    ConnectionPoint mTo;
    typename Op::Data mData;
    unsigned char const* mSource;
    unsigned char* mDestination;
    int mCount;
};

// Source i to destination i for every i of two parallel lists, with one modifier.
template <class S, class D, class M>
class ConsolidatedConnection
    : public std::conditional_t<std::is_same_v<M, Modifiers::Copy>, BaseCopyConnection, Connection> {
    typedef std::conditional_t<std::is_same_v<M, Modifiers::Copy>, BaseCopyConnection, Connection> Base;
    typedef ModifierOps::Op<M> Op;
    struct Leg {
        unsigned char const* source;
        unsigned char* destination;
        int count;
    };

public:
    ConsolidatedConnection(List<ConnectionPoint> const& sources, List<ConnectionPoint> const& destinations,
                           Modifiers::Modifier const& modifier, ConnectionGroup& group)
        : Base(group), mFrom(sources[0]), mTo(destinations[0]), mData(Op::read(modifier)) {
        int n = sources.getCount() < destinations.getCount() ? sources.getCount() : destinations.getCount();
        mLegs.reserve(n);
        for (int i = 0; i < n; ++i) {
            Leg leg = {static_cast<unsigned char const*>(sources[i].instance.getData()),
                       static_cast<unsigned char*>(destinations[i].instance.getData()),
                       TypedConnectionStuff::valueCount(sources[i], destinations[i])};
            if (leg.source && leg.destination) mLegs.pushBackItem(leg);
        }
    }

    ConnectionPoint rebuildDataPointFrom() override { return mFrom; }
    ConnectionPoint rebuildDataPointTo() override { return mTo; }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return Op::rebuild(mData); }
    void doTransfer() override {
        for (Leg const& leg : mLegs)
            for (int i = 0; i < leg.count; ++i) {
                S value = Conversion::load<S>(leg.source + i * sizeof(S));
                Conversion::store<D>(leg.destination + i * sizeof(D), Op::template apply<D>(value, mData));
            }
    }
    int getLegCount() const { return mLegs.getCount(); }

private:
    ConnectionPoint mFrom;
    ConnectionPoint mTo;
    typename Op::Data mData;
    List<Leg> mLegs;
};

// Copies values of T from what one exchanger received into what another sends.
template <class T>
class CopyExchangerToExchangerConnection : public ExchangerToExchangerConnection {
public:
    struct Leg {
        unsigned char const* source;
        unsigned char* destination;
        MemSize bytes;
    };

    CopyExchangerToExchangerConnection(ConnectionGroup& sender, ConnectionGroup& receiver)
        : ExchangerToExchangerConnection(sender, receiver) {}

    Descriptor const* getDataType() override;
    void doTransfer() override {
        for (Leg const& leg : mLegs) std::memcpy(leg.destination, leg.source, leg.bytes);
    }
    bool addLeg(void const* source, void* destination, int count) {
        if (source == nullptr || destination == nullptr || count <= 0) return false;
        Leg leg = {static_cast<unsigned char const*>(source), static_cast<unsigned char*>(destination),
                   static_cast<MemSize>(count) * sizeof(T)};
        return mLegs.pushBackItem(leg) != nullptr;
    }
    bool appendLegs(List<Leg> const& legs) { return mLegs.appendItems(legs.getBegin(), legs.getCount()); }
    List<Leg> const& getLegs() const { return mLegs; }

private:
    List<Leg> mLegs;
};

}  // namespace Tavo
