/*
 * Hands GSMTP to the plug-in macro as an implementation of Connection.
 */
#include "gsmtp.h"
#include "plugin_export.h"

KESTROVA_PLUGIN(connection::Connection, connection::GSMTP)
