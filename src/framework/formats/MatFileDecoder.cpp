/*
 * Reads a MAT file as a stream of begin, value and end events for a DecoderTranslator. The parser
 * half keeps a stack of variable states and advances the innermost one step at a time; the decoder
 * half turns each step into translator calls and tracks the open structures in levels and
 * levelNames. A translator may call continueParse again from inside its onStructureBegin, so the
 * state and the level of a structure are pushed before its begin is reported. List wrappers found
 * in the file get a level but no translator event.
 */
#include "framework/formats/MatFileDecoder.h"

#include <cstdio>
#include <new>
#include <type_traits>

#include "framework/formats/InstanceDecoderTranslator.h"
#include "framework/reflection/Context.h"
#include "system/Excerpt.h"
#include "system/Log.h"

namespace {

char const kParser[] = "MatFileDecoderParser";
char const kDecoder[] = "MatFileDecoder";
char const kContinueParse[] = "Status MatDecoderParser::continueParse(DecoderContext &, bool &)";
char const kClassBegin[] =
    "Status MatDecoder::onStructureBegin(DecoderContext &, const String &, const String &, bool, bool &)";

// The reading stops at a part of the file that was not taken (the reader said why): the parser's
// check of the step (expression, line), then the part. The name comes from the file: quoted short
// and escaped.
Status notTaken(char const* expression, int line, char const* part, String const& name) {
    return Log::report(STATUS_FAILURE, expression, kContinueParse, kParser, line,
                       String::format("Reading the MAT file stopped at its %0 \"%1\"", part, excerptOf(name, 64)));
}

// The objects read from the file refused a part of it (a name or value they do not have or take):
// the decoder's check of the translator's event, then the part.
Status refused(char const* expression, char const* function, int line, char const* part, String const& name) {
    return Log::report(STATUS_FAILURE, expression, function, kDecoder, line,
                       String::format("The MAT file's %0 \"%1\" does not fit the objects read from it", part,
                                      excerptOf(name, 64)));
}

char const kTextField[] = "onField(context, name, value, isSingleItemStructure, continueParse)";

// Seventeen significant digits are enough to identify any double, so 0.1 becomes
// "0.10000000000000001" and reads back as the same value. The longest result, such as
// "-1.7976931348623157e+308", fits the buffer easily.
String exactText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return String(buffer);
}

// Tells the two ways of walking a state apart: these types are read item by item through the
// state's next index, the others through its enumerator. The file's own state has no handle and is
// enumerated.
bool isElementState(Matio::Variable const* v) {
    if (v == nullptr) return false;
    Matio::VariableTypes::Type t = v->getDataType();
    return t == Matio::VariableTypes::Cell || t == Matio::VariableTypes::CellArray ||
           t == Matio::VariableTypes::DoubleArray;
}

}  // namespace

// --- parser ---

MatDecoderParser::~MatDecoderParser() {
    releaseStates();
    matFile.close();
}

void MatDecoderParser::releaseStates() {
    // Innermost first: a field wrapper's data belongs to the structure below it.
    for (int i = states.getCount() - 1; i >= 0; --i) delete states[i];
    states.setEmpty();
}

void MatDecoderParser::pushExtraStructure(String const& name) {
    // Queues one more structure inside the variable on top of the stack; the next step begins it
    // before any of the variable's fields are read. It relies on the variable's own state having
    // been pushed already. With an empty stack there is nothing to attach it to and the call does
    // nothing.
    if (states.getCount() == 0) return;
    VariableState* top = states[states.getCount() - 1];
    top->extraStructure.name = name;
    top->extraStructure.state = ExtraStructure::Available;
}

Status MatDecoderParser::parsePath(Path const& path) {
    releaseStates();
    if (matFile.open(path, Matio::FileModes::READ) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "matFile.open(path)", "Status MatDecoderParser::parsePath(const Path &)",
                           kParser, 25, String::format("The MAT file %0 cannot be opened", path));
    // The bottom state stands for the file itself: it has no handle and enumerates the file's
    // variables. Other methods recognise the top level by that null handle.
    VariableState* fileState = new (std::nothrow) VariableState();
    Status result = STATUS_FAILURE;
    if (fileState != nullptr && states.pushBackItem(fileState) != nullptr) {
        Matio::File* file = &matFile;
        fileState->e.construct<Matio::FileVarsEnumerable>(file);
        result = parseAll();
    } else {
        delete fileState;
    }
    // The variables refer to the file: they go before it closes.
    releaseStates();
    matFile.close();
    return result;
}

void MatDecoderParser::logUnknown(String const& name) {
    // A file name is known only when the translator is an InstanceDecoderTranslator whose context
    // has one; otherwise the message says "a stream".
    String where("a stream");
    InstanceDecoderTranslator* t = dynamic_cast<InstanceDecoderTranslator*>(translator);
    if (t != nullptr && t->objectContext != nullptr && !t->objectContext->getFileName().isEmpty())
        where = String::format("file:%0", t->objectContext->getFileName());
    String message = String::format(
        "Unknown value type read for \"%0\" variable, during parsing file:%1 \nthis value will be ignored", name, where);
    Log::logText(Log::ERROR, message + "\n");
}

// Runs steps until one clears the flag or the stack is empty. The end of a translator's structure
// clears it, which returns control to whoever started this run, possibly a translator reading a
// nested structure. In that case finished keeps the caller's value; it becomes true only when no
// state is left, so a nested reader can tell the end of its structure from the end of the data.
Status MatDecoderParser::continueParse(DecoderContext& context, bool& finished) {
    bool continueFlag = true;
    while (continueFlag) {
        if (states.getCount() == 0) {
            finished = true;
            return STATUS_SUCCESS;
        }
        if (step(context, continueFlag, finished) != STATUS_SUCCESS) return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status MatDecoderParser::stepElement(DecoderContext& context, VariableState* state, bool& continueParse, bool& done) {
    Matio::Variable* list = state->handle;
    // The index is tested before reading: with 3 items, next runs through 0, 1 and 2, and the
    // fourth call finds 3 and reports done without an event. An empty array is done at once.
    done = state->next >= list->getArrayItemsCount();
    if (done) return STATUS_SUCCESS;
    int index = state->next++;
    if (list->getDataType() == Matio::VariableTypes::DoubleArray) {
        double value = 0;
        if (list->getArrayNumber(index, value) != STATUS_SUCCESS) {
            // Damaged data fails every element alike: the variable ends at its first failure.
            logUnknown(list->getName());
            // Moving next to the end makes the following step report done, so the array still gets
            // its normal end event.
            state->next = list->getArrayItemsCount();
            return STATUS_SUCCESS;
        }
        // List items are texts to the translators; "%.17g" gives the same double back.
        if (onField(context, String(), exactText(value), true, continueParse) != STATUS_SUCCESS)
            return notTaken(kTextField, 113, "list element of", list->getName());
        return STATUS_SUCCESS;
    }
    Matio::Variable* cell = list->getCellItem(index);
    Status s = STATUS_SUCCESS;
    if (cell == nullptr) {
        logUnknown(list->getName());
        // A cell that cannot be fetched ends the whole variable, while a cell of another type,
        // below, is logged and skipped alone, since next has already moved past it.
        state->next = list->getArrayItemsCount();
    } else if (cell->getDataType() != Matio::VariableTypes::String &&
               cell->getDataType() != Matio::VariableTypes::Double)
        logUnknown(list->getName());
    else
        s = stepValue(context, cell, true, true, continueParse);
    delete cell;
    return s;
}

// Reports one plain value, as a text or as a double. With numberAsText, or when the value cannot
// be had as a double, the number goes out as text instead. A string that cannot be read counts as
// empty, and a number that gives no text is logged and left out; neither stops the parse. Failure
// comes only from a refused event.
Status MatDecoderParser::stepValue(DecoderContext& context, Matio::Variable* v, bool single, bool numberAsText,
                                   bool& continueParse) {
    String const& name = v->getName();
    if (v->getDataType() == Matio::VariableTypes::String) {
        String text;
        if (v->getData(text) != STATUS_SUCCESS) text.setEmpty();
        if (onField(context, name, text, single, continueParse) != STATUS_SUCCESS)
            return notTaken(kTextField, 113, "value", name);
        return STATUS_SUCCESS;
    }
    double value = 0;
    if (!numberAsText && v->getData(value) == STATUS_SUCCESS) {
        if (onField(context, name, value, single, continueParse) != STATUS_SUCCESS)
            return notTaken("onField(context, var->getName(), value, isSingleItemStructure, continueParse)", 122,
                            "value", name);
        return STATUS_SUCCESS;
    }
    // Integer and single-precision values keep every digit as text.
    String text;
    if (v->getNumberText(text) != STATUS_SUCCESS) {
        logUnknown(name);
        return STATUS_SUCCESS;
    }
    if (onField(context, name, text, single, continueParse) != STATUS_SUCCESS)
        return notTaken(kTextField, 113, "value", name);
    return STATUS_SUCCESS;
}

// Does one unit of work on the innermost state: begin its queued extra structure, report one
// element, handle one enumerated variable, or end the state once it has nothing left. The state
// must exist, which continueParse checks before each call.
Status MatDecoderParser::step(DecoderContext& context, bool& continueParse, bool&) {
    continueParse = true;
    VariableState* s = states[states.getCount() - 1];
    if (s->extraStructure.state == ExtraStructure::Available) {
        s->extraStructure.state = ExtraStructure::Active;
        if (onStructureBegin(context, s->extraStructure.name, false, continueParse) != STATUS_SUCCESS)
            return notTaken("onStructureBegin(context, state->extraStructure.name, false, continueParse)", 49,
                            "structure", s->extraStructure.name);
        return STATUS_SUCCESS;
    }
    Matio::Variable* v = nullptr;
    bool exhausted;
    if (isElementState(s->handle)) {
        bool done = false;
        if (stepElement(context, s, continueParse, done) != STATUS_SUCCESS) return STATUS_FAILURE;
        if (!done) return STATUS_SUCCESS;
        exhausted = true;
    } else {
        exhausted = !enumerateNext(s->e, v);
    }
    if (exhausted) return stepEnd(context, s, continueParse);
    // The enumerator moved on but gave no variable; the next step tries the following one.
    if (v == nullptr) return STATUS_SUCCESS;
    return stepVariable(context, s, v, continueParse);
}

Status MatDecoderParser::stepEnd(DecoderContext& context, VariableState* s, bool& continueParse) {
    // An extra structure closes before the variable that holds it. The state stays on the stack
    // for this, and the next step finds it exhausted again with the extra structure gone, and then
    // ends the variable itself.
    if (s->extraStructure.state == ExtraStructure::Active) {
        s->extraStructure.state = ExtraStructure::None;
        String name = s->extraStructure.name;
        s->extraStructure.name.setEmpty();
        if (onStructureEnd(context, continueParse) != STATUS_SUCCESS)
            return notTaken("onStructureEnd(context, continueParse)", 140, "end of structure", name);
        return STATUS_SUCCESS;
    }
    // A damaged element ends the file's variables early: the document is not complete.
    if (s->handle == nullptr && matFile.isDamaged()) return Log::report(STATUS_FAILURE, matFile.damage, nullptr);
    // The name is copied because the state is deleted before the end event that may need it for a
    // message.
    String name = s->handle != nullptr ? s->handle->getName() : String();
    states.removeItemAt(states.getCount() - 1);
    delete s;
    // The file's state began no structure, so it has no end event. The flag stays true, and
    // continueParse then sees the empty stack and sets finished.
    if (states.getCount() == 0) return STATUS_SUCCESS;
    if (onStructureEnd(context, continueParse) != STATUS_SUCCESS)
        return notTaken("onStructureEnd(context, continueParse)", 148, "end of variable", name);
    return STATUS_SUCCESS;
}

// Gives a variable its own state on top of the stack. The handle is set only after the push has
// succeeded, so on failure the variable still belongs to the caller, who must delete it.
bool MatDecoderParser::pushNested(Matio::Variable* v) {
    VariableState* nested = new (std::nothrow) VariableState();
    if (nested == nullptr || states.pushBackItem(nested) == nullptr) {
        delete nested;
        return false;
    }
    nested->handle = v;
    nested->e.construct<Matio::VarVarsEnumerable>(v);
    return true;
}

Status MatDecoderParser::stepStructure(DecoderContext& context, VariableState* s, Matio::Variable* v, bool single,
                                       bool& continueParse, bool& kept) {
    String typeClass;
    // getStructField hands over a variable that must be deleted here, unlike the structure v,
    // whose ownership is settled through kept.
    if (Matio::Variable* classVar = v->getStructField(String("type__class"))) {
        if (classVar->getData(typeClass) != STATUS_SUCCESS) typeClass.setEmpty();
        delete classVar;
    }
    // At the top, a structure without a class whose one field is "item" is a one-item list (a 1x1
    // structure array is a plain structure).
    topLevelOneItemList = false;
    if (typeClass.isEmpty() && s->handle == nullptr && v->getStructFieldsCount() == 1) {
        Matio::Variable* only = v->getStructField(0);
        topLevelOneItemList = only != nullptr && only->getName() == "item";
        delete only;
    }
    if (!pushNested(v)) return STATUS_FAILURE;
    // Set before the begin event, so that a refused structure is not deleted by stepVariable as
    // well: the pushed state already owns it.
    kept = true;
    // A copy, since the begin event may read the structure to its end, and its state and variable
    // can be gone when the name is needed for a message.
    String name = v->getName();
    if (typeClass.isEmpty()) {
        if (onStructureBegin(context, name, single, continueParse) != STATUS_SUCCESS)
            return notTaken("onStructureBegin(context, name, isSingleItemStructure, continueParse)", 89, "structure",
                            name);
    } else if (onStructureBegin(context, name, typeClass, single, continueParse) != STATUS_SUCCESS) {
        return notTaken("onStructureBegin(context, name, typeClass, isSingleItemStructure, continueParse)", 86,
                        "structure", name);
    }
    return STATUS_SUCCESS;
}

Status MatDecoderParser::stepVariable(DecoderContext& context, VariableState* s, Matio::Variable* v,
                                      bool& continueParse) {
    // A variable is a single item when the structure around it has exactly one field and that
    // field is called "item". Its value is then reported without a name, as a list element.
    // Variables at the top of the file have no such structure and are not single.
    bool single = false;
    if (s->handle != nullptr && s->handle->getStructFieldsCount() == 1) {
        Matio::Variable* only = s->handle->getStructField(0);
        single = only != nullptr && only->getName() == "item";
        delete only;
    }
    Status result = STATUS_SUCCESS;
    // A structure or array is walked through its own state, which then owns the variable.
    bool kept = false;
    switch (v->getDataType()) {
        case Matio::VariableTypes::Double:
            result = stepValue(context, v, single, false, continueParse);
            break;
        case Matio::VariableTypes::String:
            // The class was read when the enclosing structure began.
            if (v->getName() != "type__class") result = stepValue(context, v, single, false, continueParse);
            break;
        case Matio::VariableTypes::Structure:
            result = stepStructure(context, s, v, single, continueParse, kept);
            break;
        case Matio::VariableTypes::Cell:
        case Matio::VariableTypes::DoubleArray:
        case Matio::VariableTypes::StringArray:
        case Matio::VariableTypes::StructureArray:
        case Matio::VariableTypes::CellArray: {
            if (!pushNested(v)) {
                result = STATUS_FAILURE;
                break;
            }
            kept = true;
            String name = v->getName();
            if (onArrayBegin(context, name, continueParse) != STATUS_SUCCESS)
                result = notTaken("onArrayBegin(context, name, continueParse)", 103, "array", name);
            break;
        }
        default:
            logUnknown(v->getName());
            break;
    }
    // Plain values, skipped variables and those that failed to get a state are freed here.
    if (!kept) delete v;
    return result;
}

// --- decoder ---

void MatDecoder::pushLevel(Level::Type type, String const& name) {
    // Both lists must grow and shrink together: the name at an index belongs to the level at the
    // same index, and onStructureEnd removes the last entry of each.
    levels.pushBackItem(type);
    levelNames.pushBackItem(name);
}

// Returns null when there is no memory for the decoder.
Decoder* MatDecoder::make(DecoderTranslator* translator) { return new (std::nothrow) MatDecoder(translator); }

// Begins a structure that carries a class. At the top, or inside a ListItem wrapper, the class
// name alone begins the object. Elsewhere the object needs two nested begins: a field "a" holding
// class "B" gives begin "a", begin "B", the fields, then two ends. The second begin is queued as
// the extra structure of the state that stepStructure has just pushed.
Status MatDecoder::onStructureBegin(DecoderContext& context, String const& name, String const& typeclass,
                                    bool isSingleItemStructure, bool& continueParse) {
    continueParse = true;
    String const* what = &typeclass;
    char const* expression = "translator->onStructureBegin(context, typeclass)";
    int line;
    if (!hasLevel()) {
        line = 27;  // the object of that class begins at the top
    } else if (isSingleItemStructure && topLevel() == Level::ListItem) {
        line = 10;  // or as a list element
    } else if (isSingleItemStructure) {
        // The single "item" of a one-item list adds no event of its own. This level only absorbs
        // its end, while the queued structure begins the object by its class: list "a" with one
        // "B" gives begin "a", begin "B", and their two ends.
        pushLevel(Level::SingleListItem, String());
        pushExtraStructure(typeclass);
        return STATUS_SUCCESS;
    } else {
        pushExtraStructure(typeclass);
        what = &name;
        expression = "translator->onStructureBegin(context, name)";
        line = 22;
    }
    pushLevel(Level::Normal, *what);
    if (translator->onStructureBegin(context, *what) != STATUS_SUCCESS)
        return refused(expression, kClassBegin, line, "structure", *what);
    return STATUS_SUCCESS;
}

Status MatDecoder::onStructureBegin(DecoderContext& context, String const& name, bool isSingleItemStructure,
                                    bool& continueParse) {
    continueParse = true;
    // A top-level structure without a class is refused, but for the form of a one-item list,
    // which begins like the structure array of a longer one.
    if (!hasLevel() && !topLevelOneItemList) return STATUS_FAILURE;
    // An element of an array that merely wraps an "item" opens a level without telling the
    // translator; the "item" inside it is then reported as the list element.
    if (hasLevel() && topLevel() == Level::List && isSingleItemStructure) {
        pushLevel(Level::ListItem, String());
        return STATUS_SUCCESS;
    }
    // The one element of a one-item list of plain values comes wrapped as "item" (a 1x1
    // structure array would read as a nested object); it begins as an element of the list.
    String const& begin = isSingleItemStructure && name == "item" && hasLevel() && topLevel() == Level::Normal
                              ? levelNames[levelNames.getCount() - 1]
                              : name;
    pushLevel(Level::Normal, begin);
    if (translator->onStructureBegin(context, begin) != STATUS_SUCCESS)
        return refused("translator->onStructureBegin(context, name)",
                       "Status MatDecoder::onStructureBegin(DecoderContext &, const String &, bool, bool &)", 43,
                       "structure", begin);
    return STATUS_SUCCESS;
}

Status MatDecoder::onArrayBegin(DecoderContext& context, String const& name, bool& continueParse) {
    continueParse = true;
    // The List level lets the next structure that is a single item be taken as an element wrapper
    // instead of a nested object.
    pushLevel(Level::List, name);
    if (translator->onStructureBegin(context, name) != STATUS_SUCCESS)
        return refused("translator->onStructureBegin(context, name)",
                       "Status MatDecoder::onArrayBegin(DecoderContext &, const String &, bool &)", 51, "array", name);
    return STATUS_SUCCESS;
}

Status MatDecoder::onStructureEnd(DecoderContext& context, bool& continueParse) {
    continueParse = true;
    // An end without an open level would leave nothing to remove, so it fails before the lists are
    // touched.
    if (!hasLevel()) return STATUS_FAILURE;
    Level::Type top = topLevel();
    String name = levelNames[levelNames.getCount() - 1];
    levels.removeItemAt(levels.getCount() - 1);
    levelNames.removeItemAt(levelNames.getCount() - 1);
    // These wrappers had no begin event, so they get no end event either, and the flag stays true
    // so that the current run goes on within the enclosing list.
    if (top == Level::ListItem || top == Level::SingleListItem) return STATUS_SUCCESS;
    // Stops the run of continueParse that read this structure, so that whoever started it regains
    // control at exactly this end.
    continueParse = false;
    if (translator->onStructureEnd(context) != STATUS_SUCCESS)
        return refused("translator->onStructureEnd(context)",
                       "Status MatDecoder::onStructureEnd(DecoderContext &, bool &)", 67, "end of", name);
    return STATUS_SUCCESS;
}

// Shared by the text and the number form of onField; V selects the matching onValue overload and
// the wording of the failure message. A value with no structure open around it is refused.
template <class V>
Status MatDecoder::field(DecoderContext& context, String const& name, V const& value, bool single,
                         bool& continueParse) {
    continueParse = true;
    if (!hasLevel()) return STATUS_FAILURE;
    // List elements go out without a name, whether they lie in a ListItem wrapper or the caller
    // marked them as single; other values keep their field name.
    bool unnamed = topLevel() == Level::ListItem || single;
    Status s = unnamed ? translator->onValue(context, value) : translator->onValue(context, name, value);
    if (s != STATUS_SUCCESS) {
        bool text = !std::is_same_v<V, double>;
        return refused(unnamed ? "translator->onValue(context, value)" : "translator->onValue(context, name, value)",
                       text ? "Status MatDecoder::onField(DecoderContext &, const String &, const String &, bool, "
                              "bool &)"
                            : "Status MatDecoder::onField(DecoderContext &, const String &, double, bool, bool &)",
                       text ? (unnamed ? 78 : 81) : (unnamed ? 92 : 95), text ? "text" : "number", name);
    }
    return STATUS_SUCCESS;
}

Status MatDecoder::onField(DecoderContext& context, String const& name, String const& value, bool single,
                           bool& continueParse) {
    return field(context, name, value, single, continueParse);
}

Status MatDecoder::onField(DecoderContext& context, String const& name, double value, bool single,
                           bool& continueParse) {
    return field(context, name, value, single, continueParse);
}
