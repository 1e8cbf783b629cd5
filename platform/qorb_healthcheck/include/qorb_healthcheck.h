/* The health-check engine that the daemon starts once it is ready and
 * stops after its modules are released. */
#ifndef QORB_HEALTHCHECK_H
#define QORB_HEALTHCHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* File in the daemon's working folder that says the engine is up. */
#define QORB_HC_STATUS_FILE "qorb_hc.status"

/* 0 when the engine runs; -1 when it cannot (already running, or its
 * status cannot be recorded), with errno telling why. */
int InitHCEngine(void);
/* 0 when it was running and is now stopped, -1 otherwise. */
int FiniHCEngine(void);
/* Re-evaluates the agent's health after a configuration change: a running
 * engine records the time of the check in its status file.  0 when it was
 * recorded, -1 when the engine is not running or the file cannot be
 * written. */
int DoHealthCheck(void);

#ifdef __cplusplus
}
#endif

#endif /* QORB_HEALTHCHECK_H */
