// A model without parameters or signals: the address tables the exchange manager's start-up reads
// (a partition's come from models/common). Include in exactly one file of a test executable.
#pragma once

#include <cstdint>

extern "C" {
uint32_t tavoNumParameters = 0;
void** tavoParametersAdressMapping = nullptr;
uint32_t* tavoParametersSizeMapping = nullptr;
uint32_t* tavoParametersNumElementsMapping = nullptr;
uint32_t tavoNumSignals = 0;
void** tavoSignalsAdressMapping = nullptr;
uint32_t* tavoSignalsSizeMapping = nullptr;
uint32_t* tavoSignalsNumElementsMapping = nullptr;
}
