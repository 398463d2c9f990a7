// Local push connections: the push connections that an object pointer of this process opens on
// a field of one of its objects (ObjectPtrLocal::openPushConnection). Every batch of values the
// sender pushes is written into the field at once, on the sender's thread:
//   - PushConnectionLocalDirect (field without setter) converts each value into the field's
//     storage through the field type's set;
//   - PushConnectionLocalSet (field with setter) hands each value, unconverted, to the setter.
// With several values in one batch the direct kind leaves the last in the field, the set kind
// calls the setter once per value, in order. The first value refused stops the batch with -1; the
// values before it stay written.
//
// Both keep a self-repairing link to the object that holds the field: once that object is
// destroyed the connection ends by itself instead of writing into freed memory. A connection
// also ends on close and on a malformed batch (see InstanceList::isWellFormed); an ended
// connection refuses every later batch with -1 and holds nothing of the target.
//
// Ownership: reference counted (held through Tavo::SharedPtr<PushConnection>); nothing of the
// target is owned. Thread-safety: no lock of its own; pushes into one connection must not overlap,
// and the sender serialises them with any other writer of the field. The link joins the target
// object's ring of links, so connections are made and dropped under the rules of links.
// pushData allocates nothing.
#pragma once

#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Link.h"
#include "framework/reflection/PushConnection.h"

class Setter;

class PushConnectionLocal : public PushConnection {
public:
    ~PushConnectionLocal() override {}
    // Ends the connection: later batches are refused and the link to the target is dropped.
    void close() override;
    // Open until closed, until a malformed batch, and while the target object lives.
    bool isOpen() const;

protected:
    explicit PushConnectionLocal(FieldInstance const& target);
    // Whether the batch may be written; an ended connection or a malformed batch gives false
    // (the connection then ends).
    bool admit(InstanceList const& values);

    Link<Object> mHolder;
    bool mTracksHolder;
    bool mOpened;
};

class PushConnectionLocalDirect : public PushConnectionLocal {
public:
    // The field's value (data and descriptor) from a field instance positioned on the field.
    explicit PushConnectionLocalDirect(FieldInstance const& target);
    ~PushConnectionLocalDirect() override {}
    Status pushData(InstanceList const& values) override;

    Instance mTarget;
};

class PushConnectionLocalSet : public PushConnectionLocal {
public:
    // The instance holding the field and the field's setter (not owned).
    explicit PushConnectionLocalSet(FieldInstance const& target);
    ~PushConnectionLocalSet() override {}
    Status pushData(InstanceList const& values) override;

    Instance mTarget;
    Setter const* mSetter;
};
