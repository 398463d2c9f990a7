/*
 * Turns each connection of a list into a candidate with a comparable record, then works through
 * one group at a time, taking the untaken candidate with the lowest key together with those that
 * share its record. Such a set is either handed to the factory and replaced by one connection, or
 * carried over to the result unchanged. Originals are deleted as soon as their replacement stands
 * in the result, so the caller's list may hold stale pointers until the final swap, and the old
 * addresses reported in replaced may be compared but no longer dereferenced.
 */
#include "dil/manager/ConnectionsOptimizer.h"

#include "dil/connections/ConnectionFactory.h"
#include "framework/reflection/Descriptor.h"
#include "system/Hashing.h"

namespace Tavo {

namespace {

// All five members are pointer-sized, so on the usual platforms the record has no padding and its
// bytes can be hashed as a whole; a smaller member would bring undefined bytes into the key.
struct Record {
    void const* sourceType;
    void const* destinationType;
    void const* modifierClass;
    uintptr_t modifierKey;
    void const* group;
    bool operator==(Record const& o) const {
        return sourceType == o.sourceType && destinationType == o.destinationType && modifierClass == o.modifierClass &&
               modifierKey == o.modifierKey && group == o.group;
    }
};

struct Candidate {
    Connection* connection;
    SharedPtr<Modifiers::Modifier> modifier;
    ConnectionPoint source;
    ConnectionPoint destination;
    Record record;
    U32 key;
};

Candidate makeCandidate(Connection* c) {
    Candidate k;
    k.connection = c;
    k.modifier = c->rebuildModifier();
    k.source = c->rebuildDataPointFrom();
    k.destination = c->rebuildDataPointTo();
    k.record = Record{k.source.instance.getType(), k.destination.instance.getType(),
                      k.modifier ? k.modifier->getDescriptor() : nullptr,
                      k.modifier ? static_cast<uintptr_t>(k.modifier->getUniqueKey()) : 0, &c->getGroup()};
    k.key = Hashing::computeCRC32(&k.record, sizeof k.record);
    return k;
}

}  // namespace

U32 ConnectionsOptimizer::keyOf(Connection& connection) { return makeCandidate(&connection).key; }

void ConnectionsOptimizer::optimize(ConnectionList& list, List<Replacement>* replaced) {
    if (list.count < 2) return;
    List<Candidate> candidates;
    for (int i = 0; i < list.count; ++i) candidates.pushBackItem(makeCandidate(list.items[i]));
    // Groups in order of first appearance.
    List<ConnectionGroup*> groups;
    for (int i = 0; i < candidates.getCount(); ++i) {
        ConnectionGroup* g = &candidates[i].connection->getGroup();
        if (groups.findIndexOf(g) < 0) groups.pushBackItem(g);
    }
    ConnectionList result;
    List<bool> taken;
    for (int i = 0; i < candidates.getCount(); ++i) taken.pushBackItem(false);
    for (int gi = 0; gi < groups.getCount(); ++gi) {
        // Sets of this group, by ascending key, each in input order.
        for (;;) {
            int first = -1;
            for (int i = 0; i < candidates.getCount(); ++i) {
                // taken must be tested first: the connection of a taken candidate may already be
                // deleted, and getGroup() would then read freed memory.
                if (taken[i] || &candidates[i].connection->getGroup() != groups[gi]) continue;
                if (first < 0 || candidates[i].key < candidates[first].key) first = i;
            }
            if (first < 0) break;
            List<int> set;
            // Starting at first misses nothing: equal records have equal keys, and the strict
            // comparison above picked the earliest of them. Membership goes by record, so two
            // records that collide in the CRC stay separate sets.
            for (int i = first; i < candidates.getCount(); ++i)
                if (!taken[i] && candidates[i].record == candidates[first].record) set.pushBackItem(i);
            // Marked whatever the outcome below, so each round uses up at least one candidate and
            // the loop ends.
            for (int s = 0; s < set.getCount(); ++s) taken[set[s]] = true;
            Connection* consolidated = nullptr;
            // A typed value handler keeps its own list of the connections to it: those stay.
            Descriptor const* to = candidates[first].destination.instance.getType();
            bool sink = to != nullptr && to->isADescriptor(Descriptor::getClassDescriptor());
            if (set.getCount() > 1 && candidates[first].modifier && !sink) {
                List<ConnectionPoint> sources, destinations;
                for (int s = 0; s < set.getCount(); ++s) {
                    sources.pushBackItem(candidates[set[s]].source);
                    destinations.pushBackItem(candidates[set[s]].destination);
                }
                consolidated = ConnectionFactory::createConsolidatedConnections(
                    sources, destinations, *candidates[first].modifier, *groups[gi]);
            }
            // A null result lands in this branch too, where deleting it does nothing and the
            // originals are kept.
            if (consolidated == nullptr || !result.append(consolidated)) {
                delete consolidated;
                for (int s = 0; s < set.getCount(); ++s) result.append(candidates[set[s]].connection);
                continue;
            }
            groups[gi]->mConnectionsCount -= set.getCount() - 1;
            for (int s = 0; s < set.getCount(); ++s) {
                if (replaced != nullptr) replaced->pushBackItem(Replacement{candidates[set[s]].connection, consolidated});
                delete candidates[set[s]].connection;
            }
        }
    }
    list.swap(result);
}

}  // namespace Tavo
