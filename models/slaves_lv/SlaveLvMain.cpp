// The process entry of the slave partitions (see SlaveLv.h).
#include "SlaveLv.h"
#include "common/TavoPartitionMain.h"

int slaveMain(int argc, char** argv, TavoModelRegisterFn registerModel)
{
    char name[64];
    slaveModelNameForNode(gSlave.id->model, argc > 2 ? argv[2] : nullptr, name, sizeof name);
    slaveSetModelName(name);
    return TavoPartitionMain(argc, argv, registerModel, 1);
}
