// The exchange manager's calls of the step loop and the status exchange as no-ops, for the unit
// tests that link the executive without a manager (blobs, monitoring, port I/O).
#include <stdint.h>

extern "C" {
int TavoSyncExchangerManager_WaitBeforeNextStep(void) { return 0; }
uint8_t TavoSyncExchangerManager_IsMasterConfigured(void) { return 0; }
void TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*)(void)) {}
void TavoSyncExchangerManager_SetRunning(uint8_t, uint32_t) {}
int TavoSyncExchangerManager_LinkLost(char*, unsigned) { return 0; }
}
