#pragma once
// Reads a sample's registers as one request of the scripting endpoint's
// protocol: reply-paced, and taking its turn with the clients' requests.

#include "recorder/sampler.h"

class EndpointProtocol;

class ProtocolRegisterReader : public RegisterReader {
public:
    explicit ProtocolRegisterReader(EndpointProtocol& protocol) : m_protocol(protocol) {}
    Result read(const std::vector<RegisterClass::Value>& regs) override;

private:
    EndpointProtocol& m_protocol;
};
