#pragma once
// IO-control frames: ["SET" | "GET", key, value] requests for one serial
// setting or transport flag, passed from the system module down to the UART
// transport.

#include <string>
#include <variant>
#include <vector>

// One element of a frame, or a result. std::monostate is the empty value (a
// time-out of "none": wait forever).
using IOControlValue = std::variant<std::monostate, bool, long long, double, std::string, std::vector<std::string>>;
using IOControlFrame = std::vector<IOControlValue>;

// The result of a failed request at the dispatch layer.
inline IOControlValue ioControlFailure()
{
    return IOControlValue(std::string());
}

inline bool isIoControlFailure(const IOControlValue& v)
{
    const auto* s = std::get_if<std::string>(&v);
    return s && s->empty();
}
