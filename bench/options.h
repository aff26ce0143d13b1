#pragma once
// Command-line options of the benchmarks: "--name value" pairs and "--name" switches.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/numbers.h"

namespace bench {

class Option {
public:
    Option(std::string_view name, int& target) : m_name(name), m_int(&target) {}
    Option(std::string_view name, double& target) : m_name(name), m_double(&target) {}
    Option(std::string_view name, uint64_t& target) : m_name(name), m_u64(&target) {}
    Option(std::string_view name, uint32_t& target) : m_name(name), m_u32(&target) {}
    Option(std::string_view name, std::string& target) : m_name(name), m_text(&target) {}
    // A switch: present sets the flag, no value follows.
    Option(std::string_view name, bool& flag) : m_name(name), m_flag(&flag) {}

    std::string_view name() const { return m_name; }
    bool takesValue() const { return m_flag == nullptr; }
    void set(const char* value) const
    {
        // Benchmarks that show windows run inside a Qt application, which sets the C library's
        // locale: "0.5" must not read as 0 on a German desktop.
        if (m_int)
            *m_int = ql::parseInt(value).value;
        else if (m_double)
            *m_double = ql::parseDouble(value).value;
        else if (m_u64)
            *m_u64 = static_cast<uint64_t>(std::max<int64_t>(0, ql::parseInt64(value).value));
        else if (m_u32)
            *m_u32 = static_cast<uint32_t>(std::clamp<int64_t>(ql::parseInt64(value).value, 0, UINT32_MAX));
        else if (m_text)
            *m_text = value;
        else
            *m_flag = true;
    }

private:
    std::string_view m_name;
    int* m_int = nullptr;
    double* m_double = nullptr;
    uint64_t* m_u64 = nullptr;
    uint32_t* m_u32 = nullptr;
    std::string* m_text = nullptr;
    bool* m_flag = nullptr;
};

// False for a name not listed or a value missing at the end.
inline bool parseOptions(int argc, char** argv, std::initializer_list<Option> options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view given = argv[i];
        const Option* match = nullptr;
        for (const Option& o : options)
            if (o.name() == given)
                match = &o;
        if (!match || (match->takesValue() && i + 1 >= argc))
            return false;
        match->set(match->takesValue() ? argv[++i] : nullptr);
    }
    return true;
}

} // namespace bench
