/*
 * Fallback answers for the connection slots that a plug-in need not override.
 */
#include "connection.h"

namespace connection {

std::string Connection::getVersion() { return ""; }

int Connection::waitForConnect() { return 0; }

int Connection::getTotalVolumeRecive() { return receivedTotal; }

int Connection::getTotalVolumeSend() { return sentTotal; }

// With no error recorded the text is "none", never empty.
std::string Connection::getLastError() { return lastError.empty() ? "none" : lastError; }

}  // namespace connection
