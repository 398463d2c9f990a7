// The reflected classes of a phasor block's block and pinout files as the model folder's
// generator writes them and the tests read them back: Block (links "pinout" and "solver"),
// Pinout ("incoming" and "outgoing", one Pins per port), Pins ("pins", one Pin per element) and
// Pin (only "path", the solver field, is stored). Stand-ins with the names and stored fields of
// the block layer's classes, for the programs that have no block layer.
#pragma once

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/Object.h"
#include "infrastructure/execution/ISolver.h"
#include "system/List.h"
#include "system/String.h"

namespace NetworkFiles {

struct Pin {
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Pin>("Pin", nullptr, [](GenericDescriptor<Pin>& d) { d.addField("path", &Pin::path); });
    }
    String path;
};

struct Pins {
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Pins>("Pins", nullptr, [](GenericDescriptor<Pins>& d) { d.addField("pins", &Pins::pins); });
    }
    List<Pin> pins;
};

class Pinout : public Object {
public:
    typedef Pinout SelfType;
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Pinout>("Pinout", &Object::getClassDescriptor, [](GenericDescriptor<Pinout>& d) {
            d.addField("incoming", &Pinout::incoming);
            d.addField("outgoing", &Pinout::outgoing);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    List<Pins> incoming;
    List<Pins> outgoing;
};

class Block : public Object {
public:
    typedef Block SelfType;
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Block>("Block", &Object::getClassDescriptor, [](GenericDescriptor<Block>& d) {
            d.addField("pinout", &Block::pinout);
            d.addField("solver", &Block::solver);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    Link<Pinout> pinout;
    Link<ISolver> solver;
};

// Registers the four classes, so that a decoder knows them by name; false when one is missing.
inline bool registerBlockFileClasses()
{
    return Pin::getClassDescriptor() && Pins::getClassDescriptor() && Pinout::getClassDescriptor() &&
           Block::getClassDescriptor();
}

}  // namespace NetworkFiles
