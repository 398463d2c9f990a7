// The MAT object format's reader, in two layers. MatDecoderParser walks the variables of a MAT
// file (through the MAT file wrapper) with a stack of container states and reports what it meets
// (structures with or without a class, arrays, text and number values, ends) to six operations;
// MatDecoder maps those to translator events (Decoder.h): a top-level structure with a
// "type__class" text begins that class, nested structures and arrays begin their field, one-field
// "item" wrappers (list items of links and in-place objects) report their content unnamed, and
// the "item" wrapper of a one-item list of plain values begins as an element of that list.
// Elements of number rows and cell arrays (lists of numbers and texts) are reported as unnamed
// text values of the enclosing list (numbers in their exact decimal form). A numeric variable of a class other than double is read
// as its exact decimal text. Variables of kinds it does not know are logged and skipped.
//
// Reads from a path only (parseStream gives -1). Failures are reported (Log::report) and give -1.
// Thread-safety: one parse on one thread. Ownership: the states and the variables they hold are
// the parser's; a failed parse leaves them until the next parse or the destructor.
#pragma once

#include "framework/formats/Decoder.h"
#include "framework/formats/MatioFile.h"
#include "framework/reflection/Enumerator.h"
#include "system/List.h"
#include "system/String.h"

class MatDecoderParser : public FileBasedDecoder {
public:
    struct ExtraStructure {
        enum States { None = 0, Available = 1, Active = 2 };
        String name;
        States state = None;
    };
    struct VariableState {
        VariableState() : handle(nullptr), next(0) {}
        ~VariableState() { delete handle; }
        VariableState(VariableState const&) = delete;
        VariableState& operator=(VariableState const&) = delete;

        StoredEnumerator<Matio::Variable*> e;
        Matio::Variable* handle;
        ExtraStructure extraStructure;
        // Next element of a number row or text cell array, whose elements are reported directly.
        int next;
    };

    explicit MatDecoderParser(DecoderTranslator* translator) : FileBasedDecoder(translator) {}
    ~MatDecoderParser() override;

    Status parsePath(Path const& path) override;
    Status continueParse(DecoderContext& context, bool& finished) override;

    virtual Status onStructureBegin(DecoderContext& context, String const& name, String const& typeclass,
                                    bool isSingleItemStructure, bool& continueParse) = 0;
    virtual Status onStructureBegin(DecoderContext& context, String const& name, bool isSingleItemStructure,
                                    bool& continueParse) = 0;
    virtual Status onArrayBegin(DecoderContext& context, String const& name, bool& continueParse) = 0;
    virtual Status onStructureEnd(DecoderContext& context, bool& continueParse) = 0;
    virtual Status onField(DecoderContext& context, String const& name, String const& value,
                           bool isSingleItemStructure, bool& continueParse) = 0;
    virtual Status onField(DecoderContext& context, String const& name, double value, bool isSingleItemStructure,
                           bool& continueParse) = 0;

    // The top state's pending class level: reported as a structure begin by the next step.
    void pushExtraStructure(String const& name);

    Matio::File matFile;
    List<VariableState*> states;
    // The structure being begun is a top-level one-item list: no class, one field "item".
    bool topLevelOneItemList = false;

private:
    void releaseStates();
    // One step of continueParse (see the .cpp); -1 reported.
    Status step(DecoderContext& context, bool& continueParse, bool& finished);
    // A text or number variable as a value; numbers as exact text when numberAsText.
    Status stepValue(DecoderContext& context, Matio::Variable* v, bool single, bool numberAsText, bool& continueParse);
    // The next element of a number row or text cell array state as an unnamed value.
    Status stepElement(DecoderContext& context, VariableState* state, bool& continueParse, bool& done);
    // The end of the top state: its class level, or the state itself.
    Status stepEnd(DecoderContext& context, VariableState* s, bool& continueParse);
    // The next variable of the top state: a value, or the begin of a structure or array.
    Status stepVariable(DecoderContext& context, VariableState* s, Matio::Variable* v, bool& continueParse);
    // A structure variable begins, walked through its own state (kept: the state owns v).
    Status stepStructure(DecoderContext& context, VariableState* s, Matio::Variable* v, bool single,
                         bool& continueParse, bool& kept);
    // A state of its own for a structure or array variable; false when out of memory.
    bool pushNested(Matio::Variable* v);
    void logUnknown(String const& name);
};

class MatDecoder : public MatDecoderParser {
public:
    struct Level {
        enum Type { Normal = 0, List = 1, ListItem = 2, SingleListItem = 3 };
    };

    explicit MatDecoder(DecoderTranslator* translator) : MatDecoderParser(translator) {}

    Status onStructureBegin(DecoderContext& context, String const& name, String const& typeclass,
                            bool isSingleItemStructure, bool& continueParse) override;
    Status onStructureBegin(DecoderContext& context, String const& name, bool isSingleItemStructure,
                            bool& continueParse) override;
    Status onArrayBegin(DecoderContext& context, String const& name, bool& continueParse) override;
    Status onStructureEnd(DecoderContext& context, bool& continueParse) override;
    Status onField(DecoderContext& context, String const& name, String const& value, bool isSingleItemStructure,
                   bool& continueParse) override;
    Status onField(DecoderContext& context, String const& name, double value, bool isSingleItemStructure,
                   bool& continueParse) override;

    // A maker for the decoder table ("mat").
    static Decoder* make(DecoderTranslator* translator);

    ::List<Level::Type> levels;
    // The name each level began with (empty for levels not reported).
    ::List<String> levelNames;

private:
    void pushLevel(Level::Type type, String const& name);
    bool hasLevel() const { return levels.getCount() > 0; }
    Level::Type topLevel() const { return levels[levels.getCount() - 1]; }
    template <class V>
    Status field(DecoderContext& context, String const& name, V const& value, bool single, bool& continueParse);
};
