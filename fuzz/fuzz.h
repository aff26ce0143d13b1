#pragma once
// What each fuzz target defines, and what fuzz_main.cpp gives them.
//
// A target is one reader of outside files: testOne feeds it the bytes (most readers take a path:
// inputFile writes the bytes to a scratch file first) and must return 0 whatever the bytes are;
// a crash, a sanitizer report, a hang or a huge allocation is the finding. writeSeeds writes a
// few valid files made by the fixture writers into dir, for the fuzzer to start from.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qlfuzz {

// Defined by each target.
int testOne(const uint8_t* data, size_t size);
void writeSeeds(const std::string& dir);

// The bytes as a file whose name ends in extension (".qlvideo", ".tif", ...); the same path
// (in a folder of this process) is rewritten for every input.
const std::string& inputFile(const uint8_t* data, size_t size, const char* extension);
// A scratch folder of this process, for targets that need several files (MV sets).
const std::string& scratchFolder();
// Message boxes get their default answer and debug reports go nowhere: a reader may report
// every damaged input.
void silenceReports();
// Writes bytes to dir/name; false when it cannot.
bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes);

} // namespace qlfuzz
