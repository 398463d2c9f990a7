/*
 * Gives the test classes their reflected fields, and supplies file helpers and a translator that
 * turns a parse into a list of text events. Each getClassDescriptor hands a static cache the class
 * name, the parent's descriptor getter and a lambda that adds the fields. When a structure begins,
 * the translator has the decoder parse the inside before it returns, so its calls follow the
 * nesting of the document.
 */
#include "formats_fixture.h"

#include "system/File.h"

// Changed by the constructors and destructors of Target, Other and Holder; a SpecialTarget counts
// once, through its Target base.
std::atomic<int> gLiveTestObjects{0};

Descriptor const* Target::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Target>("Target", &Object::getClassDescriptor,
                             [](GenericDescriptor<Target>& d) { d.addField("c", &Target::c); });
}

Descriptor const* SpecialTarget::getClassDescriptor() {
    static ClassDescriptorCache cache;
    // Naming Target's getter as the parent ties the two classes for reflection; the field c is
    // added there and not again here.
    return cache.get<SpecialTarget>("SpecialTarget", &Target::getClassDescriptor, [](GenericDescriptor<SpecialTarget>& d) {
        d.addField("extra", &SpecialTarget::extra);
    });
}

Descriptor const* Other::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Other>("Other", &Object::getClassDescriptor, [](GenericDescriptor<Other>& d) {
        d.addField("d", &Other::d);
        d.addField("buddy", &Other::buddy);
    });
}

Descriptor const* Child::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Child>("Child", nullptr, [](GenericDescriptor<Child>& d) { d.addField("b", &Child::b); });
}

Descriptor const* Sample::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Sample>("Sample", nullptr, [](GenericDescriptor<Sample>& d) {
        d.addField("count", &Sample::count);
        d.addField("name", &Sample::name);
        d.addField("child", &Sample::child);
        d.addField("source", &Sample::source);
        d.addField("tags", &Sample::tags);
    });
}

Descriptor const* Holder::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Holder>("Holder", &Object::getClassDescriptor, [](GenericDescriptor<Holder>& d) {
        d.addField("label", &Holder::label);
        d.addField("where", &Holder::where);
        // addField returns a reference to the new field's descriptor, so the flag is set on the
        // registered field itself.
        d.addField("cache", &Holder::cache).transient = true;
        d.addField("secret", &Holder::secret).confidential = true;
        d.addField("child", &Holder::child);
        d.addField("words", &Holder::words);
        d.addField("target", &Holder::target);
        d.addField("targets", &Holder::targets);
    });
}

Target* makeTarget(Objects& root, char const* name, int c) {
    Target* t = new Target();
    t->c = c;
    t->parent = &root;
    t->setName(Name(name));
    return t;
}

String readFile(Path const& path) {
    FileStream stream(path, File::Mode::READ, 0);
    String text;
    if (!stream.isOpen()) return text;
    Reader reader(&stream);
    reader.readText(text);
    return text;
}

void writeFile(Path const& path, String const& text) {
    FileStream stream(path, File::Mode::OVERWRITE, 0);
    Writer writer(&stream);
    writer.writeItem(text);
    writer.flushBuffer();
}

// TAVO_TEST_DIR has to end in a slash, since the folder name is joined straight onto it.
Path goldenPath(char const* name) {
    // The golden files sit beside this source.
    return Path(String(TAVO_TEST_DIR) + "golden/" + name);
}

Status RecordingTranslator::onStructureBegin(DecoderContext& context, String const& name) {
    events.pushBackItem(String("begin ") + name);
    // A copy to compare with later, as name refers to text that the nested parse could overwrite.
    String const before(name);
    // When beginNested fails, endNested is not called; after a success it runs whatever the parse
    // returned.
    if (context.decoder->beginNested() != STATUS_SUCCESS) return STATUS_FAILURE;
    DecoderContext nested(context, nullptr);
    bool finished = false;
    Status s = context.decoder->continueParse(nested, finished);
    context.decoder->endNested();
    // The name stays valid while the structure parses: translators use it afterwards.
    if (name != before) events.pushBackItem(String("name changed to ") + name);
    // Here the parse reported no error, yet the input ended inside the structure. That is recorded
    // and turned into a failure, so a cut-off document cannot pass as a whole one.
    if (s == STATUS_SUCCESS && finished) {
        events.pushBackItem(String("truncated"));
        return STATUS_FAILURE;
    }
    return s;
}
Status RecordingTranslator::onStructureEnd(DecoderContext&) {
    events.pushBackItem(String("end"));
    return STATUS_SUCCESS;
}
Status RecordingTranslator::onValue(DecoderContext&, String const& name, String const& value) {
    events.pushBackItem(String("value ") + name + " " + value);
    return STATUS_SUCCESS;
}
Status RecordingTranslator::onValue(DecoderContext&, String const& name, double) {
    events.pushBackItem(String("number ") + name);
    return STATUS_SUCCESS;
}
Status RecordingTranslator::onValue(DecoderContext&, String const& value) {
    events.pushBackItem(String("item ") + value);
    return STATUS_SUCCESS;
}
// An unnamed number is refused and leaves no event, while a named one records its name without the
// number.
Status RecordingTranslator::onValue(DecoderContext&, double) { return STATUS_FAILURE; }
