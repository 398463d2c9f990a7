// The model table of a process whose partition and services are the ones TavoExternal.h declares:
// every entry taken from those functions, with the step the caller gives (the process entry's own,
// or none where a program has no step of its own). One list, so that the process entry and the
// test doubles never disagree on what the executive reaches.
#pragma once

#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

constexpr TavoModelLink TavoPartitionModelLink(void (*oneStep)(void* model))
{
    return {
        .oneStep = oneStep,
        .getT = Tavo_rtmGetT,
        .getFixedStepSize = Tavo_rtsiGetFixedStepSize,
        .getStopRequested = Tavo_rtmGetStopRequested,
        .setStopRequested = Tavo_rtmSetStopRequested,
        .getErrorStatus = Tavo_rtmGetErrorStatus,
        .getSolverName = Tavo_rtsiGetSolverName,
        .getSignalAddress = TavoGetSignalAdress,
        .getDefaultParam = Tavo_rtmGetDefaultParam,
        .getNumBlockParams = Tavo_rtmGetNumBlockParams,
        .getTotalNumParameters = TavoGetTotalNumParameters,
        .copyParametersWithIdAndIndex = TavoCopyParametersWithIdAndIndex,
        .getBlockIO = Tavo_rtmGetBlockIO,
        .getDWork = Tavo_rtmGetDWork,
        .getContStates = Tavo_rtmGetContStates,
        .getNumContStates = Tavo_rtmGetNumContStates,
        .getContStateDisabled = Tavo_rtmGetContStateDisabled,
        .getNumNonSampledZCs = Tavo_rtmGetNumNonSampledZCs,
        .getZcSignalValues = Tavo_rtmGetZcSignalValues,
        .getSizesSize = Tavo_GetSizesSize,
        .getSizesPtr = Tavo_GetSizesPtr,
        .getModelDataSize = Tavo_GetModelDataSize,
        .getModelDataPtr = Tavo_GetModelDataPtr,
        .getTimingSize = Tavo_GetTimingSize,
        .getTimingPtr = Tavo_GetTimingPtr,
        .copyDWork = TavoSnapshot_Copy_DWork,
        .copyTimingData = TavoSnapshot_Copy_TimingData,
        .copyModelData = TavoSnapshot_Copy_ModelData,
        .sizeDwork = &tavoSizeDwork,
        .sizeBlockIO = &tavoSizeBlockIO,
        .sizeRTP = &tavoSizeRTP,
        .updateAcquisitionSources = updateAcquisitionSources,
        .acquisitionLostSteps = acquisitionLostSteps,
        .tryUpdateAcquisitionSources = tryUpdateAcquisitionSources,
        .updateRealTimeParameters = updateRealTimeParameters,
    };
}
