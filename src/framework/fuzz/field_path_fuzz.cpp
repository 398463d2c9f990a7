// libFuzzer target: field paths and "object$path" texts from outside, walked over a small tree
// that has every kind of step (fields, a structure, lists, a list of lists, maps keyed by text
// and by number, a link to itself, a virtual field). A walk must end with true or false, never
// crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedAccessors.h"

namespace {

struct Cell {
    int x = 0;
    String s;
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Cell>("fuzz::Cell", nullptr, [](GenericDescriptor<Cell>& d) {
            d.addField("x", &Cell::x);
            d.addField("s", &Cell::s);
        });
    }
};

class Node : public Object {
public:
    int a = 1;
    Cell cell;
    List<Cell> cells;
    List<List<int>> grid;
    ListMap<String, Cell> byName;
    ListMap<int, int> byNumber;
    Link<Node> self;
    Status getV(int& out) const
    {
        out = a;
        return STATUS_SUCCESS;
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Node>("fuzz::Node", &Object::getClassDescriptor, [](GenericDescriptor<Node>& d) {
            d.addField("a", &Node::a);
            d.addField("cell", &Node::cell);
            d.addField("cells", &Node::cells);
            d.addField("grid", &Node::grid);
            d.addField("byName", &Node::byName);
            d.addField("byNumber", &Node::byNumber);
            d.addField("self", &Node::self);
            d.addVirtualField<int>("v").setCustomGetter(&Node::getV);
        });
    }
};

struct Tree {
    Tree()
    {
        node = new Node();
        node->addToRoot(&root, Name("n"));
        node->self = node;
        for (int i = 0; i < 3; ++i) {
            Cell c;
            c.x = i;
            node->cells.pushBackItem(c);
            List<int> row;
            row.pushBackItem(i);
            row.pushBackItem(i + 1);
            node->grid.pushBackItem(row);
        }
        node->byName.insertItem(String("k"), Cell());
        node->byName.insertItem(String("/k"), Cell());
        node->byNumber.insertItem(1, 2);
    }
    Objects root{String("fz")};
    Node* node;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Tree tree;
    if (size > 65536) return 0;
    String text(reinterpret_cast<char const*>(data), static_cast<int>(size));

    FieldInstance walker(tree.node);
    if (walker.moveToField(text)) {
        // A resolved walk always names a field and a typed value.
        if (walker.getField() == nullptr || walker.getInstance().getType() == nullptr) __builtin_trap();
        String out;
        tree.node->getFieldInstance(text, Instance(&out, DescriptorHelper<String>::getDescriptor()));
    }
    tree.root.getInstance(text);
    Name name(text);
    if (!(Name(name.toString()) == name)) __builtin_trap();
    return 0;
}
