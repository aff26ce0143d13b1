#pragma once
// Test fixtures: tracking data files (".kvd") of the layouts before version 3, as CP932 text.
#include <string>

namespace qltest {

// The old layout of `version` ("1.0" .. "2.0") with two tracers ("右手", "右肘"), one stick, one
// angle and one graph; the stick, angle and graph sections in the second layout (label line,
// value line) when `labelled`. Features appear as the version brings them (frame rate from 1.1,
// locks and ranges from 1.6, sub-pixel and half-width sizes from 1.8, identifiers from 2.0).
std::string kvdOldFileBytes(const char* version, bool labelled);

} // namespace qltest
