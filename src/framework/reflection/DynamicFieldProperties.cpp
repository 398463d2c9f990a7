/*
 * Describes three boolean flags to the reflection system, each under a field name and a second
 * name for user interfaces. The static registrator asks for the descriptor during static
 * initialisation, so no other code has to request it first.
 */
#include "framework/reflection/DynamicFieldProperties.h"

#include "framework/reflection/ClassDescriptor.h"

bool DynamicFieldProperties::registrator = DynamicFieldProperties::getClassDescriptor() != nullptr;

Descriptor const* DynamicFieldProperties::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<DynamicFieldProperties>(
        "DynamicFieldProperties", nullptr, [](GenericDescriptor<DynamicFieldProperties>& d) {
            // Row i belongs to entry i of kMembers. Reordering one table alone still compiles,
            // since every member is a bool, but binds names to the wrong flags.
            static char const* const kNames[3][2] = {{"visible", "visible__hidden"},
                                                      {"readOnly", "readOnly__hidden"},
                                                      {"mergeWithParent", "mergeWithParent__hidden"}};
            bool DynamicFieldProperties::*const kMembers[3] = {&DynamicFieldProperties::visible,
                                                                &DynamicFieldProperties::readOnly,
                                                                &DynamicFieldProperties::mergeWithParent};
            for (int i = 0; i < 3; ++i) {
                Field& f = d.addField(kNames[i][0], kMembers[i]);
                f.uiParameters = 1;
                f.uiName = kNames[i][1];
            }
        });
}
