#pragma once
// Reads a sample's registers as one request of the scripting endpoint's
// engine: reply-paced, and taking its turn with the clients' requests.

#include "recorder/sampler.h"

class EndpointEngine;

class EngineRegisterReader : public RegisterReader {
public:
    explicit EngineRegisterReader(EndpointEngine& engine) : m_engine(engine) {}
    Result read(const std::vector<RegisterClass::Value>& regs) override;

private:
    EndpointEngine& m_engine;
};
