#pragma once
// The error codes of the endpoint's protocol, each with its name and what it
// means to a client. The server answers them, the C++ client and bkl52x-cli
// name them; the Python client's error classes and the scripting guide's
// table are held to this list by a test (tests/api/tst_error_codes.cpp).
// A code is added here, in one line.

// X(name, code, meaning)
#define BKL52X_ENDPOINT_ERRORS(X)                                                                                    \
    X(ParseError, -32700, "the line is no JSON")                                                                     \
    X(InvalidRequest, -32600, "no request (or a line too long)")                                                     \
    X(MethodNotFound, -32601, "unknown method")                                                                      \
    X(InvalidParams, -32602, "bad params; nothing was sent to the board")                                            \
    X(DeviceError, 1, "the device answered wrongly or not at all")                                                   \
    X(NotConnected, 3, "not connected, or the connection was lost")                                                  \
    X(GenericMode, 4, "the window's generic read/write mode is on")                                                  \
    X(NotSimulated, 5, "simulate on a board that is not the simulated one")

namespace endpoint {

#define BKL52X_ENDPOINT_ERROR_ENUMERATOR(name, code, meaning) name = code,

// The codes by name: endpoint::InvalidParams.
enum ErrorCode : int { BKL52X_ENDPOINT_ERRORS(BKL52X_ENDPOINT_ERROR_ENUMERATOR) };

#undef BKL52X_ENDPOINT_ERROR_ENUMERATOR

// The same names as int members, for a class that answers or hears them
// (endpoint::Client::InvalidParams).
struct ErrorCodes {
#define BKL52X_ENDPOINT_ERROR_MEMBER(name, code, meaning) static constexpr int name = code;
    BKL52X_ENDPOINT_ERRORS(BKL52X_ENDPOINT_ERROR_MEMBER)
#undef BKL52X_ENDPOINT_ERROR_MEMBER
};

struct ErrorInfo {
    int code;
    const char* name;
    const char* meaning;
};

#define BKL52X_ENDPOINT_ERROR_ROW(name, code, meaning) ErrorInfo{code, #name, meaning},
inline constexpr ErrorInfo kErrors[] = {BKL52X_ENDPOINT_ERRORS(BKL52X_ENDPOINT_ERROR_ROW)};
#undef BKL52X_ENDPOINT_ERROR_ROW

constexpr bool errorCodesDiffer()
{
    for (const ErrorInfo& a : kErrors)
        for (const ErrorInfo& b : kErrors)
            if (&a != &b && a.code == b.code)
                return false;
    return true;
}
static_assert(errorCodesDiffer(), "two errors of one code");

} // namespace endpoint
