// The object tree the format benchmarks write and read: a root linking count named nodes, each
// with two texts (one with quotes, a tab and a line break), an int, a double, a bool, a list of 16
// doubles, a list of 4 embedded values and a link to the previous node; the nodes are exported
// after the root (linked objects list).
#pragma once

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Objects.h"

// Defines the three described types and builds a deterministic tree from them, so that each run
// with the same count and description handles the same data. Each type lists its fields in
// getClassDescriptor, which is how generic code reaches them by name. The BenchTree constructor
// creates the root first, then the nodes in order, linking each to its predecessor and to the
// root's list. All these objects have the tree's own container as parent, so a BenchTree has to
// stay where it was constructed while they are in use.
struct BenchPoint {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<BenchPoint>("BenchPoint", nullptr, [](GenericDescriptor<BenchPoint>& d) {
            d.addField("x", &BenchPoint::x);
            d.addField("y", &BenchPoint::y);
            d.addField("label", &BenchPoint::label);
        });
    }
    int x = 0;
    double y = 0;
    String label;
};

class BenchNode : public Object {
public:
    typedef BenchNode SelfType;
    static Descriptor const* getClassDescriptor() {
        // One cache for all calls, as it is a function-local static. A new member needs its own
        // addField line below to be part of the description.
        static ClassDescriptorCache cache;
        return cache.get<BenchNode>("BenchNode", &Object::getClassDescriptor, [](GenericDescriptor<BenchNode>& d) {
            d.addField("title", &BenchNode::title);
            d.addField("comment", &BenchNode::comment);
            d.addField("count", &BenchNode::count);
            d.addField("ratio", &BenchNode::ratio);
            d.addField("enabled", &BenchNode::enabled);
            d.addField("samples", &BenchNode::samples);
            d.addField("points", &BenchNode::points);
            d.addField("peer", &BenchNode::peer);
        });
    }
    // Lets code holding only an Object pointer reach the fields of the actual class.
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    String title;
    String comment;
    int count = 0;
    double ratio = 0;
    bool enabled = false;
    List<double> samples;
    List<BenchPoint> points;
    Link<BenchNode> peer;
};

class BenchRoot : public Object {
public:
    typedef BenchRoot SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<BenchRoot>("BenchRoot", &Object::getClassDescriptor, [](GenericDescriptor<BenchRoot>& d) {
            d.addField("description", &BenchRoot::description);
            d.addField("nodes", &BenchRoot::nodes).expendable = true;
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    String description;
    List<Link<BenchNode>> nodes;
};

struct BenchTree {
    BenchTree(int count, char const* description) {
        // The descriptors of the embedded and linked types are requested before any object is
        // created.
        BenchPoint::getClassDescriptor();
        BenchNode::getClassDescriptor();
        root = new BenchRoot();
        // The parent is the member of this very BenchTree, so a copied tree would hold objects
        // that still refer to the original's container.
        root->parent = &objects;
        root->setName(Name("root"));
        root->description = description;
        BenchNode* previous = nullptr;
        for (int i = 0; i < count; ++i) {
            BenchNode* node = new BenchNode();
            node->parent = &objects;
            node->setName(Name(String::format("node%0", i)));
            node->title = String::format("Node number %0", i);
            node->comment = "text with \"quotes\", a tab\tand a line\nbreak";
            // The decode check in formats_speed.cpp compares the third node with constants, so
            // these formulas and that check must change together. For i = 2 the count is 14, the
            // ratio 1 / 5 = 0.2, enabled is false, and samples[3] is 3 * 0.125 + 2 = 2.375.
            node->count = i * 7;
            // The + 3 keeps the divisor above zero and makes the first value 1 / 3, which has no
            // short decimal form.
            node->ratio = 1.0 / (i + 3);
            node->enabled = (i & 1) != 0;
            for (int k = 0; k < 16; ++k) node->samples.pushBackItem(k * 0.125 + i);
            for (int k = 0; k < 4; ++k) {
                BenchPoint p;
                p.x = k;
                // The last of the four points gets 3 * 1.5 = 4.5, also expected by that check.
                p.y = k * 1.5;
                p.label = "pt";
                node->points.pushBackItem(p);
            }
            // The first node has no predecessor and keeps its default peer; every later link
            // points back to a node that already exists.
            if (previous) node->peer = previous;
            previous = node;
            root->nodes.pushBackItem(Link<BenchNode>(node));
        }
    }
    Objects objects;
    BenchRoot* root;
};
