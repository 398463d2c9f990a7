// DataPointInstance: a model data point as the model data loader hands it on: its name and the
// address of the model variable with the descriptor of its element type. Plain value; the
// variable stays the model's.
#pragma once

#include "framework/reflection/Instance.h"
#include "system/String.h"

namespace Tavo {

struct DataPointInstance {
    String name;
    Instance instance;
};

}  // namespace Tavo
