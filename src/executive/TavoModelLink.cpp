// The executive's table of the process's model and services (see TavoModelLink.h).
#include "executive/TavoModelLink.h"

namespace {

const TavoModelLink kNoModel = {};

}  // namespace

extern "C" {

const TavoModelLink* gTavoModelLink = &kNoModel;

void TavoModelLink_Set(const TavoModelLink* link) { gTavoModelLink = link != nullptr ? link : &kNoModel; }

}  // extern "C"
