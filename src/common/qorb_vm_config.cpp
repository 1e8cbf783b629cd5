/* Machine configuration record. */
#include "qorb_vm_config.h"

#include <stdlib.h>
#include <string.h>

#include "qorb_rec_util.h"

extern "C" {

// Returns a zeroed record whose vm_uuid holds a copy of the given text. It has room for count AM
// config pointers, all NULL, for the caller to fill. A negative count or a failed allocation gives
// NULL. A count of 0 leaves am_config NULL.
qorb_vm_config *qorb_event_new_vm_config(const char *vm_uuid, int count)
{
    if (count < 0)
        return NULL;
    qorb_vm_config *c = (qorb_vm_config *)calloc(1, sizeof(*c));
    if (c == NULL)
        return NULL;
    rec_strlcpy(c->vm_uuid, vm_uuid, sizeof(c->vm_uuid));
    if (count > 0) {
        c->am_config = (qorb_am_config **)calloc((size_t)count, sizeof(qorb_am_config *));
        if (c->am_config == NULL) {
            free(c);
            return NULL;
        }
    }
    c->n_am_config = count;
    // memset writes bytes, so every byte of assignment takes the low byte of QORB_AM_INDEX_NONE.
    memset(&c->assignment, QORB_AM_INDEX_NONE, sizeof(c->assignment));
    return c;
}

void qorb_event_free_sensor_config(qorb_sensor_config *sensor)
{
    if (sensor == NULL)
        return;
    free(sensor->filtering_rules_override);
    // Cleared so that freeing the same sensor again frees nothing twice. The sensor itself is not
    // freed: it is embedded in the VM record.
    sensor->filtering_rules_override = NULL;
}

// Releases the record, its AM config array and each of its n_am_config entries, the sensor's rules
// and the six exclusion texts. NULL does nothing.
void qorb_event_free_vm_config(qorb_vm_config *config)
{
    if (config == NULL)
        return;
    if (config->am_config != NULL) {
        for (int i = 0; i < config->n_am_config; i++)
            qorb_event_free_am_config(config->am_config[i]);
        free(config->am_config);
    }
    qorb_event_free_sensor_config(&config->sensor);
    free(config->kernel_exclude_folder);
    free(config->kernel_exclude_file);
    free(config->kernel_exclude_process);
    free(config->kernel_exclude_folder_all);
    free(config->kernel_exclude_file_all);
    free(config->kernel_exclude_process_all);
    free(config);
}

} /* extern "C" */
