// The stand-in's service table, built as the host builds its own: one table per character
// form, since the file functions take the name in the form the plugin registered.
#pragma once

#include "host_records.h"

// The table for the given form; its hostRegisterFormat records the descriptor it receives.
HostServices* HostServiceTable(bool wide);
// The last descriptor registered through a table, or null.
const void* HostRegisteredFormat();
