// The one driver of the application: what PAPPL needs to know about a Quill
// printer, and the callbacks that print on it.
#ifndef QUILL_PRINTER_APP_DRIVER_H
#define QUILL_PRINTER_APP_DRIVER_H

#include <pappl/pappl.h>

namespace quill::app {

extern const char kDriverName[];

// The drivers papplMainloop offers (one), static.
pappl_pr_driver_t *drivers(int &count);

// The attributes the driver adds to PAPPL's: the vendor option's supported
// values and default, and what IPP Everywhere asks for. Delete with ippDelete.
ipp_t *driverAttributes();

// PAPPL's driver callback: fills data and creates *attrs (the vendor option's
// supported values) for the driver kDriverName; false for any other name.
bool fillDriver(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                pappl_pr_driver_data_t *data, ipp_t **attrs, void *context);

// PAPPL's auto-add callback: the driver for a device whose IEEE 1284 ID names
// a Quill printer, else null.
const char *autoAddDriver(const char *deviceInfo, const char *deviceUri, const char *deviceId, void *context);

}  // namespace quill::app

#endif
