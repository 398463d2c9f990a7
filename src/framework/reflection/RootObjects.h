// RootObjects: the root of a process's object tree. An Objects container (the name index of the
// tree) that, when built, becomes the process's LOCAL object search for object pointers and binds
// the seven root console commands, through which the operator console and the object servers
// read, change, create, delete, find and call the tree's objects by words:
//
//   root [<format>] [<linkedObjectsMode>]                     the whole tree
//   get <name> [<field>] [<format>] [<linkedObjectsMode>]      an object or a value (GetSetCommands.cpp)
//   set <name> [<field>] <value>                              (GetSetCommands.cpp)
//   create <name> <format> <text> | <name> <field> <format> <text> | <name> <field> <text>
//   delete <name> <field>                                     a list item or a linked object
//   search type <type>                                        the names of the objects of a class
//   run <name> <method> [<arg>...]                            a reflected method
//
// Each handler appends its output (lines end with '\n') and returns 0 or -1 ("run" returns the
// method's own status). Word-count, lookup and refusal errors are a message line and -1 without a
// report; internal failures are reported through Log::report.
//
// Building a root re-binds only its own seven commands (the newest root wins) and replaces only the
// LOCAL search: other commands and the other protocols' searches stay as they are. Destroying a root
// unbinds its commands and withdraws its LOCAL search.
//
// Thread-safety: the handlers run on any thread (the deferred command thread, connection threads).
// "set", "create" and "delete" hold the root's index lock for their whole work; "root", "get" and
// "search" hold it while they walk the tree and write their text; "run" looks the object up under
// it and calls without it. The lock is re-entrant.
// Ownership: the root owns its commands; objects are owned as Objects says. A root is not
// creatable from outside (documents or remote "create" never make one).
#pragma once

#include "framework/reflection/Functor.h"
#include "framework/reflection/Objects.h"
#include "system/Commands.h"
#include "system/List.h"
#include "system/String.h"
#include "system/UniquePtr.h"

class ObjectPtr;
template <class T>
class InstanceTranslator;
namespace Tavo {
class StaticallyManagedInstance;
}

class RootObjects : public Objects {
public:
    typedef RootObjects SelfType;
    typedef Empty OuterType;
    typedef UniquePtr<Functors::FunctorBase, UniquePtrStuff::DefaultDeleter> FunctorPtr;

    // Unnamed: not in its own index.
    RootObjects();
    // Named: enters itself in its own index under the name.
    explicit RootObjects(String const& name);
    RootObjects(RootObjects const&) = delete;
    RootObjects& operator=(RootObjects const&) = delete;
    ~RootObjects() override;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // Binds this root's commands (and the registry's "type" commands again) and makes this root
    // the LOCAL search; what others registered stays.
    void initialize();
    // Binds the seven commands to this root; -1 (reported) at the first that fails.
    Status setCommands();
    // The LOCAL search: a local pointer to the object of that name in this root's index.
    bool localPointerSearch(Name const& name, ObjectPtr& pointer);

    Status processRootCommand(List<String> const& args, String& result);
    Status processGetCommand(List<String> const& args, String& result);
    Status processSetCommand(List<String> const& args, String& result);
    Status processCreateCommand(List<String> const& args, String& result);
    Status processDeleteCommand(List<String> const& args, String& result);
    Status processSearchCommand(List<String> const& args, String& result);
    Status processRunCommand(List<String> const& args, String& result);

    // The object named by the second word (looked up under the lock); -1 with the message in
    // result for a wrong word count (2 to 5) or an unknown name.
    Status getCommandObject(List<String> const& args, Object const*& item, String& result) const;
    // The full name of the object the translator created; empty when none.
    String getNewObjectName(InstanceTranslator<Object> const& translator) const;

    // Builds the read of "get" words (name and optional field path; format and mode are ignored)
    // or of the single word "root" (the whole root) into f; the value lands in managedInstance
    // when f runs. -1 with the error text in result when the words do not resolve; validation
    // requests are refused here without text. The caller runs f before the tree changes.
    Status makeFunctorForGetCommand(List<String> const& args, FunctorPtr& f,
                                    Tavo::StaticallyManagedInstance& managedInstance, String& result);
    // Builds the write of "set" words into f; -1 with the error text in result. No lock is taken:
    // the caller holds the root lock from the build to the run.
    Status makeFunctorForSetCommand(List<String> const& args, FunctorPtr& f, String& result);

    Command getRootCommand;
    Command getCommand;
    Command setCommand;
    Command createCommand;
    Command deleteCommand;
    Command searchCommand;
    Command runCommand;

    static bool registrator;
};
