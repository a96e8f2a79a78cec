// What the driver manager's headers take for granted here: the system's own types.
#pragma once

#include <windows.h>
