#pragma once
// The routing modes and their status texts live in the routing and planning libraries.
#include "planning/mode_text.h"
