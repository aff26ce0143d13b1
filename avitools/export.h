#pragma once
// Classes and functions of libqlAVITools that other modules and its tests use. The build hides
// everything else.
#define QLAVITOOLS_API __attribute__((visibility("default")))
