#pragma once

namespace Nerova {
namespace Fenwyk {

// The plug-in's version: the library export and the "getstatus" answer give the same text.
static const char* const FENWYK_VERSION = "3.63.0.22289";

} // namespace Fenwyk
} // namespace Nerova
