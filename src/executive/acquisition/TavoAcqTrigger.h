/* Acquisition triggers: the kinds and their evaluation, and the registration of triggers by
 * trigger blocks and by the host. Real-time thread only.
 *
 * A trigger signal or level that does not resolve (a null pointer or one pointing at null) is
 * refused at registration and never fires, so no evaluation reads through null.
 */
#ifndef TAVO_ACQ_TRIGGER_H
#define TAVO_ACQ_TRIGGER_H

#include "executive/acquisition/TavoAcqGroups.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stored kinds (block kinds are one more). */
enum { TAVO_TRIG_EITHER = 0, TAVO_TRIG_RISING = 1, TAVO_TRIG_FALLING = 2, TAVO_TRIG_ABOVE = 3, TAVO_TRIG_BELOW = 4 };

/* 1 when the stored kind fires for value v, level L and previous value p; 0 otherwise (also for
 * an invalid kind). */
int TavoAcq_TriggerFires(int kind, double v, double level, double previous);
/* The control record's trigger: 1 fires, 0 not, never reading an unresolved signal or level.
 * `*previous` is the value of the previous step; `firstPass` takes it equal to v. */
int TavoAcq_EvaluateTrigger(AcqControl* c, int firstPass);

/* A trigger block (block kind 1 to 5), group 0 to 24: 0 or -1. */
int TavoAcq_TriggerRegister(double** signal, double** level, double* out, unsigned group, int kind, int offset);
/* The host's change (stored kind 0 to 4): 0 or -1; a signal that does not resolve is refused. */
int TavoAcq_TriggerRegisterDynamic(double** signal, double** level, double* out, int group, int kind, int offset);
/* 0, or -1 when the group has no trigger. The request record's trigger is cleared too, so the next
 * parameter application does not bring it back. */
int TavoAcq_TriggerUnregister(int group);

/* Applies the group's parameter record at a safe point: 0, or -1 (the caller disables the group).
 * Counts and lists are checked against the group's capacity and its frame memory. File switching
 * (the record's writeEnabled) is applied by the file-writer part. */
int update_param(int group);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_ACQ_TRIGGER_H */
