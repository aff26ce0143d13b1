#pragma once
// Symbols of the platform libraries that other modules may use. The build hides everything else.
#define QLP_API __attribute__((visibility("default")))
// Plain C exports of the suite's modules.
#define QL_EXPORT extern "C" __attribute__((visibility("default")))
