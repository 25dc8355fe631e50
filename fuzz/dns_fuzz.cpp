// The answer to an MX query, as a DNS server would send it back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    std::vector<std::string> exchangers;
    const bool answered = parseMxAnswer(data, size, exchangers);
    if (!answered && !exchangers.empty()) std::abort();
    for (const std::string& name : exchangers)
        if (!isValidHostName(name)) std::abort();
    return 0;
}
