// MatFileEncoder: writes an object tree as a MAT version 5 file through the MAT file wrapper.
// Each top-level object becomes a top-level 1x1 structure named by the short name of its "name"
// field (else its export name), whose first field "type__class" holds the export name; numeric
// fields become 1x1 doubles (64-bit integers that a double cannot hold exactly become 1x1 int64
// or uint64), other simple fields and link texts char rows; nested objects 1x1 structures;
// linked objects written in place and polymorphic objects structures with their own
// "type__class"; lists of objects 1xn structure arrays (links and in-place objects as one-field
// "item" elements; the one element of a one-item list of plain values wrapped as "item" in a 1x1
// structure, which would otherwise read back as a nested object); lists of numbers and of texts 1xn cell arrays (of 1x1 doubles, of char rows, so
// that a list of one number reads back as a list; a list holding a 64-bit integer that a double
// cannot hold exactly fails the save). A top-level list is a top-level structure array named by its export name.
//
// The file is written beside the target under a temporary name and renamed over it when the
// save succeeded (finish), so a failed save leaves the target as it was. finish gives -1 when
// the file could not be opened, a variable could not be made or matio failed to write one.
// At most one top-level object tree is held in memory at a time.
// Thread-safety and ownership: those of Encoder; every matio variable it makes is its own until
// written.
#pragma once

#include "framework/formats/Encoder.h"
#include "framework/formats/MatioFile.h"
#include "system/List.h"
#include "system/Path.h"

class MatFileEncoder : public Encoder {
public:
    struct ListItem {
        enum Type { Unknown = 0, String = 1, Double = 2, Structure = 3 };
    };

    // Collects the number or text items of a list; createVariable makes the list's variable.
    class ListItemsBase {
    public:
        virtual ~ListItemsBase() {}
        virtual void pushBackItem(String const&) {}
        virtual void pushBackItem(double) {}
        // A new variable of the items, owned by the caller, or null.
        virtual Matio::Variable* createVariable(Matio::File* matFile, String const& name) = 0;
    };
    class F64ListItems : public ListItemsBase {
    public:
        void pushBackItem(double value) override { mData.pushBackItem(value); }
        Matio::Variable* createVariable(Matio::File* matFile, String const& name) override;
        List<double> mData;
    };
    class StringListItems : public ListItemsBase {
    public:
        void pushBackItem(String const& value) override { mData.pushBackItem(value); }
        Matio::Variable* createVariable(Matio::File* matFile, String const& name) override;
        List<String> mData;
    };

    // One unfinished variable: its finished fields and list elements, owned.
    struct Variable {
        Variable(String const& variableName, bool top);
        ~Variable();
        Variable(Variable const&) = delete;
        Variable& operator=(Variable const&) = delete;
        void setListItemsType(ListItem::Type itemType);

        List<Matio::Variable*> fields;
        List<List<Matio::Variable*>> items;
        String name;
        String type;
        bool isTopObject;
        ListItemsBase* itemsList;
    };

    MatFileEncoder(Path const& path, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine);
    ~MatFileEncoder() override;

    bool writeStartDocument(Instance const&, String const&) override { return true; }
    void writeEndDocument() override {}
    void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) override;
    void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                         bool isListItem) override;
    void writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) override;
    void writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) override;
    // Closes the file and puts it in the target's place; -1 (target untouched) on any failure.
    Status finish() override;

    void pushVariable(Variable* variable);
    void popVariable();
    Variable* getCurrentOwner() const;

    // A maker for the Serializer's file-encoder slot.
    static Encoder* make(Path const& path, Serializer::Indentation::Type indentation,
                         Serializer::NewLine::Type newLine);

    Matio::File* matFile;
    List<Variable*> variables;
    Variable* currentVariable;

private:
    // Appends the new field to the current variable; a variable that could not be made fails the save.
    void appendField(Matio::Variable* made);
    // Writes a finished top-level variable and frees it.
    void saveTop(Matio::Variable* made);
    Matio::Variable* makeNumber(String const& name, String const& text, Descriptor const* descriptor);
    // The variable of the current list under the name: its collected numbers or texts, or the
    // structure array of its elements (a lone plain element wrapped as "item"); null on failure.
    Matio::Variable* makeList(String const& name);

    Path mTarget;
    Path mTemporary;
    bool mFailed;
    bool mFinished;
};
