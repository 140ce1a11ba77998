/*
 * Sets glibc's trim threshold, so freed heap memory stays with the process.
 */
#include "sessionheap.h"

#include <malloc.h>

namespace outprotocol {

void keepFreedHeapBetweenSessions() { mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapBytes); }

}  // namespace outprotocol
