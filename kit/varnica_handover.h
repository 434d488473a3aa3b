/* The application's half of an upgrade by Varnica_Upgrade_Utility.exe.
 *
 * The application delivers its new build as Varnica.new in the folder of
 * its own executable, hands over to the utility that lies there, and exits
 * at once: the utility replaces Varnica.exe only once the old version has
 * let go of it, and gives up after about 6 s. At each start the application
 * looks for what an interrupted hand-over left.
 *
 * Every path is UTF-8. The calls keep no state between them and allocate
 * nothing: each may be called from any thread, though two deliveries at one
 * time write over each other. */
#ifndef VARNICA_HANDOVER_H
#define VARNICA_HANDOVER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum varnica_status {
  VARNICA_OK = 0,
  /* The running program's own path could not be had, or is too long. */
  VARNICA_NO_OWN_FOLDER,
  /* The new build named could not be read. */
  VARNICA_BUILD_UNREADABLE,
  /* The folder refused the delivery: it could not be written or flushed
   * whole under its other name, or not renamed to Varnica.new. Nothing
   * was left under either name but what was there before. */
  VARNICA_NOT_DELIVERED,
  /* Varnica.new is in place, but the folder could not be flushed: a power
   * cut may yet take the delivery. */
  VARNICA_FOLDER_NOT_FLUSHED,
  /* The utility could not be started (for instance, it is missing).
   * Varnica.new stays for the next hand-over. */
  VARNICA_UTILITY_NOT_STARTED
} varnica_status;

typedef struct varnica_result {
  varnica_status status;
  /* Why the system refused: errno on Linux, GetLastError() on Windows;
   * 0 with VARNICA_OK. */
  unsigned long system_error;
} varnica_result;

/* Delivers the new build read from the file at `new_build_path`. */
varnica_result varnica_deliver_file(const char *new_build_path);

/* Delivers the new build held in memory. */
varnica_result varnica_deliver_memory(const void *new_build, size_t size);

/* Starts the utility of the program's folder, handing on no handle or
 * descriptor of the application. On VARNICA_OK the application must exit
 * at once. */
varnica_result varnica_hand_over(void);

typedef enum varnica_leftover {
  VARNICA_NO_LEFTOVER = 0,
  /* Varnica.new: a hand-over did not complete. Hand over again. */
  VARNICA_LEFTOVER_DELIVERY,
  /* Varnica.new.unwritten: the device did not take a delivery, which the
   * utility set aside. Deliver again once the device is repaired; the next
   * delivery replaces it. */
  VARNICA_LEFTOVER_UNWRITTEN
} varnica_leftover;

/* Looks for what an interrupted upgrade left in the program's folder, into
 * `*found`. */
varnica_result varnica_look_for_leftover(varnica_leftover *found);

#ifdef __cplusplus
}
#endif

#endif
