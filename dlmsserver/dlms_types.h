#pragma once

// Every DLMS value class of the meter emulation.

#include "dlms_array.h"
#include "dlms_bitstring.h"
#include "dlms_bool.h"
#include "dlms_byte.h"
#include "dlms_error.h"
#include "dlms_float32.h"
#include "dlms_integer16.h"
#include "dlms_integer32.h"
#include "dlms_integer64.h"
#include "dlms_integer8.h"
#include "dlms_null.h"
#include "dlms_obisname.h"
#include "dlms_octetstring.h"
#include "dlms_struct.h"
#include "dlms_unsigned16.h"
#include "dlms_unsigned32.h"
#include "dlms_unsigned8.h"
#include "dlms_visiblestring.h"
