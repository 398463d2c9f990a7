// Registers every data point type by name, so that text and descriptor links from a peer (which
// name bit views, extra data kinds and array types) find their descriptors before this process
// made any view itself: "Tavo::DataPoint::ExtraData", "BitArray::Full", "BitArray::Partial",
// "BitArray", the eight "TypedBitArray<...>" descriptors and their eight extra data classes,
// "BaseVector", "Tavo::BaseLargeArray", "Tavo::DataPointTranslator", and "Vector<item,2..4>" with
// "Tavo::LargeArray<item>" for the eleven value types (F64, U64, I64, F32, U32, I32, U16, I16, U8,
// I8, Char). Runs at start-up (ExtraData::registrator); later calls find everything registered.
// True when every descriptor exists. Thread-safe (descriptor creation is serialised).
#pragma once

namespace Tavo {
namespace DataPoint {

bool registerDataPointTypes();

}  // namespace DataPoint
}  // namespace Tavo
