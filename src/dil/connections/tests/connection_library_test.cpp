// The connection library's start-up: every type a peer or a file may name is registered before
// main, and the layer's constants hold their texts.
#include <gtest/gtest.h>

#include "dil/connections/ConnectionLibrary.h"
#include "dil/connections/GenericTypeHandlerBase.h"
#include "framework/reflection/Descriptors.h"

using namespace Tavo;

namespace {

TEST(ConnectionLibrary, EveryTypeIsKnownByNameFromTheStart) {
    // Looked up before anything in this test made one.
    char const* const names[] = {
        "BitArray::Full",
        "BitArray::Partial",
        "GenericTypeHandlerBase::ConnectionInfo",
        "Tavo::DataPoint::ExtraData",
        "Tavo::DataPointTranslator",
        "ConnectionDefinition",
        "SyncExchangerConnections",
        "Tavo::Modifiers::ModifierList",
        "Tavo::Modifiers::Modifier",
        "Tavo::Modifiers::Copy",
        "Tavo::Modifiers::None",
        "Tavo::Modifiers::Saturation",
        "Tavo::Modifiers::Scale",
        "Tavo::Modifiers::Threshold",
        "Vector<F64,2>",
        "Tavo::LargeArray<Char>",
    };
    for (char const* name : names) EXPECT_NE(Descriptors::get(String(name)), nullptr) << name;
    EXPECT_TRUE(registerConnectionLibrary());
}

TEST(ConnectionLibrary, ConstantsAndValueTypeNames) {
    EXPECT_EQ(SHARED_TOPOLOGY_NAME.toString(), String("TAVO_TOPOLOGY_V1"));
    EXPECT_FALSE(SHARED_TOPOLOGY_NAME.isNull());
    EXPECT_EQ(TAVO_SHARED_SYNCHRONIZATION_NAME, String("TAVO_SHARED_SYNCHRONIZATION"));
    char const* const types[] = {"F64", "U64", "I64", "F32", "U32", "I32", "U16", "I16", "U8", "I8", "Char"};
    for (int i = 0; i < GenericTypeHandlerBase::SupportedTypesCount; ++i)
        EXPECT_EQ(GenericTypeHandlerBase::mSupportedTypesDesc[i], String(types[i])) << i;
}

}  // namespace
