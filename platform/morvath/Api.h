#pragma once

// Plug-ins build with hidden visibility; the core's classes stay visible to them.
#define MORVATH_API __attribute__((visibility("default")))
