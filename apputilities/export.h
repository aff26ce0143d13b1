#pragma once
// Symbols of libQL_AppUtilities that other modules may use; the build hides everything else.
#define QLAPP_API __attribute__((visibility("default")))
