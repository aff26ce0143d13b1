#pragma once
// A private folder per test, removed with everything in it afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/tempfolder.h"
#include "testsupport/wav_writer.h"
#include "testsupport/file_bytes.h"

namespace wavetest {

// A WAV header description: format tag, channels, frames per second, bits per sample.
inline qltest::WavSpec wavSpec(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    qltest::WavSpec desc;
    desc.formatTag = tag;
    desc.channels = channels;
    desc.sampleRate = rate;
    desc.bitsPerSample = bits;
    return desc;
}

class TempFolder : public ::testing::Test {
protected:
    std::string pathOf(const std::string& name) const { return (m_folder / name).string(); }

    static std::string readAll(const std::string& path) { return qltest::fileBytes(path); }

    static void writeAll(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    size_t entryCount() const
    {
        return size_t(std::distance(std::filesystem::directory_iterator(m_folder), {}));
    }

    qltest::TempFolder m_temp{"ql-wavecompo-"};
    std::filesystem::path m_folder = m_temp.path();
};

} // namespace wavetest
