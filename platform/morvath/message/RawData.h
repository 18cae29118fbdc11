#pragma once

// The body type lives with the data layer, which stores image bytes; messages carry it.
#include "morvath/data/RawData.h"
