// The collection descriptors in one include: lists, maps, pairs, hash sets, links and bitsets,
// with their DescriptorHelper specialisations. Code that declares reflected fields of these
// types includes this header (or the one of the type) before using DescriptorHelper on them.
// registerCollectionDescriptors makes the instances the object side uses, so that their names
// resolve in the registry from start-up on.
// Thread-safety: registration is serialised by the descriptor creation lock; safe to repeat.
#pragma once

#include "framework/descriptors/BaseVectorDescriptor.h"
#include "framework/descriptors/BitsetDescriptor.h"
#include "framework/descriptors/HashSetDescriptor.h"
#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/descriptors/PairDescriptor.h"

// Creates (or finds) the list, map, pair, link and hash-set descriptors of the object side:
// List<String>, List<U32>, List<Guid>, List<ListMap<String,String>>, List<Name>, List<Boolean>;
// ListMap<String,String>, ListMap<String,Field>, ListMap<String,Method>,
// ListMap<String,Link<Descriptor>>; Pair<String,String>, Pair<U64,U64>, Pair<U64,F64>,
// Pair<I32,I32>; Link<Descriptor>, Link<Object>; HashSet<ObjectsInternal::ObjectLink>; BaseVector.
// Returns 0, or -1 when one of them could not be made.
Status registerCollectionDescriptors();
