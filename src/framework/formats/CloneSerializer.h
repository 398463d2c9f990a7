// CloneSerializer: the serializer of object cloning: tiny binary, linked objects only named.
// Thread-safety and ownership: those of Serializer.
#pragma once

#include "framework/formats/Serializer.h"

class CloneSerializer : public Serializer {
public:
    CloneSerializer() {
        format = Format::TINY_BINARY;
        linkedObjectsExport = LinkedObjects::DONT_EXPORT;
    }
    ~CloneSerializer() override {}
};
